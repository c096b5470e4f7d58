#pragma once
// The right pane of the contacts page for one person: the details of the selected row (where the card
// comes from, the star, edit and delete, the portrait, then the card's fields in fixed groups with the
// mail action), and the editor that replaces it while a contact is created or changed, with its save
// into the local book, a CardDAV or Google book (a conditional write on the listed entity tag) or a
// Microsoft book through Graph.
//
// The editor works on its own copy of the row's fields; switching tabs keeps it. A save re-checks after
// every await that the store, the account's service state, its credentials and the listed entry are the
// very objects it started from, and a Microsoft creation that got no answer is never sent twice: the
// save command turns into "Vérifier", which only searches for the stamped contact, until the user
// releases the reservation (possible once it is five minutes old). UI thread only; the writes run on
// the thread pool, each under a time limit on the deadline thread.
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/DeadlineThread.h"
#include "base/Guid.h"
#include "calendar/DavEntry.h"
#include "contacts/ContactCard.h"
#include "contacts/Person.h"

class QWidget;

namespace tarnwick {

class InboxContacts;
class JobsView;
class OrganizerView;
class WindowServices;

// A card key (or, for addresses, a component index) and its translated label.
struct ContactFieldLabel {
    std::string Key;
    QString Label;
};

class ContactEditor {
public:
    ContactEditor(WindowServices& window, OrganizerView& services, JobsView* jobs, InboxContacts& page);

    // The field tables, translated on each call.
    std::vector<ContactFieldLabel> IdentityFields() const;
    std::vector<ContactFieldLabel> WorkFields() const;
    std::vector<ContactFieldLabel> PostalFields() const;
    // The number of consecutive instances of a property: the first instance with neither a value, nor a
    // type key, nor a component key ends the count.
    static int CountFields(const ContactFields& fields, std::string_view name);
    static int CountFields(const ContactCard& card, std::string_view name) { return CountFields(*card.Fields, name); }

    bool CanWriteContact(const Person& row) const;
    // Writable, or a Graph contact whose cached entry allows editing.
    bool CanEditContact(const Person& row) const;
    // The books a new contact may go to: the writable ones and every Microsoft account with a session.
    std::vector<int> CreationBooks() const;
    // The Microsoft contact folder that holds the row's card, or none.
    std::optional<MicrosoftContactFolder> ContactFolder(const Person& row) const;

    // The details pane of a row; index: its place in the person list (the portrait's colour).
    QWidget* ContactDetails(const Person& row, int index);
    // Opens the editor on a row of the person list, or on a new contact for -1.
    void EditPerson(int index);
    void CancelContact();
    // A new contact from a message: the suggested card becomes the working card, with the from-mail line;
    // it goes to the message's account book when that book takes new cards, else to this computer.
    void EditSuggested(const ContactCard& card, int account);
    // The editor of the working card (rebuilt on every redraw).
    QWidget* Editor();
    // The save command; verify: the search-only repeat of an unconfirmed Microsoft creation.
    void SaveContact();

    // Editor state kept by the window.
    int CreationBook = -1;
    std::optional<MicrosoftContactFolder> CreationFolder;
    bool CreationUnconfirmed = false;
    bool FromMail = false;
    int Tab = 0;
    // A save runs, and the book it writes to.
    bool Saving() const { return saving_.has_value(); }
    std::optional<int> SavingBook() const { return saving_; }
    // The working card's fields (tests read them).
    const ContactFields& Working() const { return working_; }

    // Replaced by tests: the time limit of one write (on the deadline thread), the release dialog of an
    // unconfirmed creation, and the pages this pane hands over to.
    std::function<DeadlineThread::Registration(std::chrono::seconds, std::stop_source)> timeLimit;
    std::function<void(int account, Guid operation, std::function<void(bool)> done)> allowNewAttempt;
    struct Hooks {
        std::function<void(std::vector<Person>)> ConfirmContactDeletion;
        std::function<void(const QString& address, std::optional<int> account)> WriteMessage;
        // Opens a "tel:" link; without it a telephone line has no call action.
        std::function<void(const QString& link)> CallContact;
    } hooks;

private:
    struct Save;
    bool Limited() const;
    bool WritableBook(int source) const;
    // The account books that take new cards now.
    std::vector<int> WritableAccounts() const;
    QString AccountName(int account) const;
    QString SaveLine() const;
    void Redraw();
    void SetStar(const Person& row);
    QWidget* CreationPicker();
    void ChooseBook(int id);
    QWidget* Field(const std::string& key, const QString& label, const QString& placeholder = {});
    QWidget* Pair(QWidget* left, QWidget* right) const;
    QWidget* Repeated(const std::string& name, const QString& label);
    QWidget* Form();
    ContactCard WorkingCard() const;
    // Starts the write's time limit on the deadline thread.
    void StartLimit(Save& save, std::chrono::seconds limit);
    void Write(std::shared_ptr<Save> save);
    void WriteLocal(std::shared_ptr<Save> save);
    void WriteAccount(std::shared_ptr<Save> save);
    void CreateInAccount(std::shared_ptr<Save> save);
    void CreateMicrosoftContact(std::shared_ptr<Save> save);
    void Failed(std::shared_ptr<Save> save, std::exception_ptr failure);
    void Finish(std::shared_ptr<Save> save, std::optional<std::string> message);
    void SelectRow(int account, const std::optional<std::string>& url);
    void AskNewAttempt(std::shared_ptr<Save> save, Guid operation);

    WindowServices& window_;
    OrganizerView& services_;
    JobsView* jobs_;
    InboxContacts& page_;
    std::optional<Person> edited_;
    ContactFields working_;
    std::optional<std::string> workingUrl_, workingTag_, workingOriginal_;
    std::optional<int> saving_;
};

// The one sentence a failed contact write shows (a catalog text); limited: a Microsoft book.
std::string ContactSaveError(const std::exception_ptr& failure, bool limited);

}  // namespace tarnwick
