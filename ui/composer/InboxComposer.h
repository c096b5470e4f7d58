#pragma once
// The composer feature of the main window: the draft being written (`Inbox::LetterDraft`), the ways a
// composition opens (`Inbox::Edit`), the sending account and its signature (`Inbox::SetSender`), the
// page itself (`Inbox::ComposePage`, page 13) and the closing guard that keeps drafts from being lost
// (`Inbox::ProtectDrafts`). The saving cycle, delivery, recipients, attachments and photos are reached
// through the hooks below, which do nothing until those features set them. UI thread only.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "composer/LetterDraft.h"

class QDialog;
class QWidget;

namespace tarnwick {

class ComposerContacts;
class ComposerFiles;
class DraftSaving;
struct Recipient;
class Inbox;
class SendDelivery;
struct Header;

class InboxComposer {
public:
    using LetterDraft = tarnwick::LetterDraft;
    virtual ~InboxComposer();

    // parent: the row replied to or forwarded, or none for a new message. mode: "Nouveau message",
    // "Répondre" or "Transférer" (only the last is told apart: anything else replies to a parent).
    void Edit(const Header* parent, std::string_view mode, std::optional<QString> address = {},
              std::optional<int> account = {});
    void SetSender(LetterDraft& draft, int account);
    // Builds page 13 for the current draft (the router calls it on every draw of that page).
    QWidget* ComposePage();
    // Installs the closing guard on the top-level window (once, after it is created).
    void ProtectDrafts(QWidget* window);
    // "Rester" (result false) or "Quitter" (true), owned by the window.
    QDialog* DraftExitDialog();
    // Every edit of a draft: it is unsaved again, and the saving cycle hears of it.
    void Changed(LetterDraft& draft);
    // Queues the draft the composer page shows for saving.
    void SaveDraft();
    // The plain text of the message the reader shows; a forward quotes it.
    void SetReaderText(const QString& text) { readerText_ = text; }
    const QString& ReaderText() const { return readerText_; }

    // The composer fills the content area (a new message), or sits beside the list (a reply, a forward
    // or a reopened draft, unless the window is narrow).
    bool StandaloneCompose() const;
    bool InlineCompose() const;

    const std::shared_ptr<LetterDraft>& CurrentDraft() const { return draft_; }
    int CurrentDraftNumber() const { return draftNumber_; }
    int DraftCounter() const { return draftCounter_; }
    // A fresh draft number (the counter moves on).
    int NextDraftNumber() { return ++draftCounter_; }
    // Shows a pending draft on the composer page (the shown one is queued first).
    void ShowDraft(int number, std::shared_ptr<LetterDraft> draft);
    // The saving cycle on this device (set by StartComposer).
    DraftSaving& Saving() { return *saving_; }
    // Sending: the review, the send delay and the delivery (set by StartComposer).
    SendDelivery& Delivery() { return *delivery_; }
    // Files and photos of the draft (set by StartComposer).
    ComposerFiles& Files() { return *files_; }
    // The contact rows the recipient fields suggest from (set by StartComposer).
    ComposerContacts& Contacts() { return *contacts_; }
    // The window leaves the screen: the SMTP warm-up stops and a send still waiting out its delay is
    // undone, its draft kept.
    void LeaveComposer();
    // Drafts whose latest text is not yet confirmed on the server, by draft number.
    std::map<int, std::shared_ptr<LetterDraft>> pendingDrafts;

    // The signature block of an account for a reply or a new message.
    std::function<std::optional<SignatureBlock>(int account, bool reply)> signatureFor;
    // The saving cycle: a change to queue, and the queuing of the shown draft when the page is left.
    std::function<void(LetterDraft&)> draftChanged;
    std::function<void(LetterDraft&)> queueSave;
    // Delivery of the current draft, and the SMTP warm-up for its account.
    std::function<void()> deliver, prepareSender, stopPreparation;
    // The window's running work that forbids closing: the first group (tasks, a cancellable operation,
    // a merge or archive) and the second (a registered job, mail changes, a send or discard, long
    // operations).
    std::function<bool()> busyFirst, busySecond;
    // The drafts panel of the page (attachments): filled by the attachments feature.
    std::function<void(LetterDraft&, QWidget* panel)> showFiles;
    // The addresses suggested in the recipient fields of a draft sent from account: the window's contact
    // rows by default.
    std::function<std::vector<Recipient>(int account)> recipientBook;

protected:
    InboxComposer();
    // Wires the composer's commands into the window; called once by the window's constructor.
    void StartComposer();

private:
    virtual Inbox& Window() = 0;
    const Inbox& Window() const { return const_cast<InboxComposer*>(this)->Window(); }
    QWidget* Row(const QString& label, QWidget* field);
    QWidget* SenderRow(LetterDraft& draft);
    bool CloseRequested();
    void WaitForDrafts(QWidget* window);
    class CloseGuard;

    std::shared_ptr<LetterDraft> draft_;
    std::unique_ptr<DraftSaving> saving_;
    std::unique_ptr<SendDelivery> delivery_;
    // Owned by the window.
    ComposerFiles* files_ = nullptr;
    ComposerContacts* contacts_ = nullptr;
    int draftNumber_ = 0, draftCounter_ = 0;
    QString readerText_;
    bool closeAllowed_ = false, closeWaiting_ = false;
    // Set by Edit: the next drawing of the page places the focus for the new message.
    bool focusOnDraw_ = false;
};

}  // namespace tarnwick
