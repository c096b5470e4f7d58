#pragma once
// Contacts from mail: the reader's sender button and every address of the open message open that
// person's card when a book holds the address, offer a chooser when several cards do, and otherwise a
// "Créer un contact" flyout whose card is suggested from the message (SuggestedContact, on the pool).
// An owned feature of the window; UI thread only.
//
// Everything the flyout shows may be stale by the time the user taps it, so the open step checks again
// that the message is still the one in the reader, that the mail pages still show, that no contact or
// event save runs, and looks the address up afresh; a suggestion that comes back after its flyout closed
// is dropped.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/ContactCard.h"
#include "contacts/Person.h"
#include "store/Header.h"

class QFrame;
class QWidget;

namespace tarnwick {

class InboxContacts;
class JobsView;
class WindowServices;

struct MailContactsFeatures {
    InboxContacts& contacts;
    JobsView& jobs;
    // The message open in the reader, and its plain text (empty when the reader holds none).
    std::function<std::optional<Header>()> readerHeader;
    std::function<QString()> readerText;
    // Closes the sender details flyout of the reader when it is open.
    std::function<void()> closeSenderDetails;
};

// A card key of an e-mail address: "EMAIL" and its numbered instances, not their ":type" and other keys.
bool EmailFieldKey(std::string_view key);

// The rows of people whose card holds the address among its e-mail fields (typed variants aside),
// trimmed and ignoring case: the account's rows first, then by name, as indexes into people.
std::vector<int> FindByAddress(const std::vector<Person>& people, const std::string& address, int account);

class MailContacts : public QObject {
    Q_OBJECT
public:
    MailContacts(WindowServices& window, MailContactsFeatures features);
    ~MailContacts() override;

    std::vector<int> FindByAddress(const std::string& address, int account) const;
    // header: the reader's message; name: the name to suggest (may be empty); useBody: the signature of
    // the reader text may be read; anchor: the flyout opens below it.
    void OpenMailContact(const Header& header, const std::string& address, const std::string& name, bool useBody,
                         QWidget* anchor);
    // The reader's "SenderContact" button: the sender, or for sent mail and drafts the first recipient.
    void OpenSenderContact(QWidget* anchor);
    // The reader's sender name and address links.
    void OpenReaderSender(QWidget* anchor);

    // The open contact flyout (none when closed) and closing it.
    QFrame* ContactFlyout() const;
    void CloseContactFlyout();

private:
    struct Request {
        Header Message;
        std::string Address, Name;
        bool UseBody = false;
        QPointer<QWidget> Anchor;
    };
    void ShowFlyout(const Request& request, const std::vector<int>& matches);
    void Suggest(const Request& request, QFrame* flyout);
    // The open step: a row of the person list (none: a new contact with the suggested card).
    void Open(const Request& request, std::optional<Person> row, std::optional<ContactCard> suggested);
    bool Saving() const;

    WindowServices& window_;
    MailContactsFeatures features_;
    QPointer<QFrame> flyout_;
};

}  // namespace tarnwick
