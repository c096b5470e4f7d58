#pragma once
// The reader's sender details: the "SenderDetails" button opens a flyout with the full header facts of
// the open message (sender, reply address, recipients, copies, date, subject, envelope domain, the
// domains named by DKIM signatures, TLS on the first relay, Gmail's importance mark). They are read
// from the local copy (POP3 and local messages) or fetched from the IMAP server within 15 s; meanwhile
// the flyout shows what the list knows. The last result is kept, so the same message opens at once.
//
// The DKIM domains are those the message's signature headers claim: nothing here checks a signature,
// and the panel says so. UI thread only; the header read runs on the thread pool.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/Header.h"
#include "store/MessageHeaders.h"

class QScrollArea;
class QWidget;

namespace tarnwick {

class ListView;
class WindowServices;

class InboxSenderDetails {
public:
    static constexpr int kHeaderLimitMs = 15'000;

    InboxSenderDetails(WindowServices& window, ListView& list);
    InboxSenderDetails(const InboxSenderDetails&) = delete;
    InboxSenderDetails& operator=(const InboxSenderDetails&) = delete;
    ~InboxSenderDetails();

    // Opens the flyout below "SenderDetails" for the open message.
    void OpenSenderDetails();
    // Closes it; a running read is cancelled.
    void CloseSenderDetails();
    bool SenderDetailsOpen() const;
    // A recipient button of the open message (sender): one that carries an address opens that contact's
    // card, the line without one (the first button holds the whole line) the sender details.
    void OpenAudience(QObject* sender);
    // The reader shows another message (or none): the flyout closes.
    void MessageShown(const std::optional<Header>& row);
    // The flyout's content for the row: headers may be none, note is an extra line (none when empty).
    QScrollArea* HeaderPanel(const Header& row, const std::optional<MessageHeaders>& headers, const QString& note);
    // The flyout (none before it first opened) and whether a read runs.
    QFrame* SenderFlyout() const { return flyout_; }
    bool HeadersLoading() const { return running_ != nullptr; }

    // The contact card of an address (the contacts feature's): the open row, the address, its name (may
    // be empty), whether it is the message's sender, and the control the card points at.
    std::function<void(const Header& row, const std::string& address, const std::string& name, bool sender,
                       QWidget* anchor)>
        openMailContact;

private:
    WindowServices& window_;
    ListView& list_;
    struct Fetch;
    void SetContent(QWidget* content);
    void Finish(const std::shared_ptr<Fetch>& fetch, const Header& row, std::optional<MessageHeaders> headers);
    QWidget* Row(const Header& row, const char* label, const std::string& value, bool addresses,
                 const QString& note = {});

    QPointer<QFrame> flyout_;
    std::shared_ptr<Fetch> running_;
    std::optional<Header> lastRow_;
    std::optional<MessageHeaders> lastHeaders_;
};

}  // namespace tarnwick
