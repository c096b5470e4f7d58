#pragma once
// The composer feature of the main window: the draft being written (`Inbox::LetterDraft`), the ways a
// composition opens (`Inbox::Edit`), the sending account and its signature (`Inbox::SetSender`), the
// page itself (`Inbox::ComposePage`, page 13) and the closing guard that keeps drafts from being lost
// (`Inbox::ProtectDrafts`). The saving cycle, delivery, recipients, attachments and photos are reached
// through its own parts (DraftSaving, SendDelivery, ComposerFiles); the hooks below let
// the window, the signature settings and tests step in. The window owns it and builds it with its
// services and the features it works with (ComposerFeatures). UI thread only.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class QDialog;
class QWidget;

namespace tarnwick {

class ComposerFiles;
class DraftSaving;
class InboxFolderTree;
class ListView;
class InboxNotices;
class InboxSideBar;
class PagesView;
struct LetterDraft;
struct LocalDraftRow;
struct Person;
struct Recipient;
struct SignatureBlock;
class SendDelivery;
class WindowServices;
struct Header;

// The features the composer works with besides the window's services: the router (the sender's colour
// dot), the message list (the folder in view, read again after a send or a saved draft), the side bar
// (its counts), the folder tree (a folder's drafts) and the notices (the send delay's undo card).
struct ComposerFeatures {
    PagesView& pages;
    ListView& list;
    InboxSideBar& sideBar;
    InboxFolderTree& folders;
    InboxNotices& notices;
};

class InboxComposer {
public:
    using LetterDraft = tarnwick::LetterDraft;
    // Made once by the window, after the features it works with.
    InboxComposer(WindowServices& window, ComposerFeatures features);
    InboxComposer(const InboxComposer&) = delete;
    InboxComposer& operator=(const InboxComposer&) = delete;
    ~InboxComposer();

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
    // The saving cycle on this device (made by the constructor).
    DraftSaving& Saving() { return *saving_; }
    // Sending: the review, the send delay and the delivery (made by the constructor).
    SendDelivery& Delivery() { return *delivery_; }
    // Files and photos of the draft (made by the constructor).
    ComposerFiles& Files() { return *files_; }
    // The drafts kept only on this device, as the local drafts page lists them; reopening one of them; a
    // server draft of the list going back to the composer; at start, the drafts and sent copies a
    // previous process left.
    std::vector<LocalDraftRow> LocalDrafts() const;
    void Reopen(int number);
    void Resume(const Header& row);
    void RestoreDrafts();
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
    // a merge or archive; the tasks, cloud and archive features) and the second (a
    // registered job, mail changes, a send or discard, long operations: the window sets it).
    std::function<bool()> busyFirst, busySecond;
    // The drafts panel of the page (attachments): filled by the attachments feature.
    std::function<void(LetterDraft&, QWidget* panel)> showFiles;
    // The window's one person list (set by the window), which the recipient fields suggest from.
    std::function<const std::vector<Person>&()> people;
    // The addresses suggested in the recipient fields of a draft sent from account: the usable addresses
    // of the window's person list by default, built when a field first needs them in a focus period.
    std::function<std::vector<Recipient>(int account)> recipientBook;

private:
    QWidget* Row(const QString& label, QWidget* field);
    QWidget* SenderRow(LetterDraft& draft);
    bool CloseRequested();
    void WaitForDrafts(QWidget* window);
    class CloseGuard;

    WindowServices& window_;
    ComposerFeatures features_;
    std::shared_ptr<LetterDraft> draft_;
    std::unique_ptr<DraftSaving> saving_;
    std::unique_ptr<SendDelivery> delivery_;
    // Owned by the window.
    ComposerFiles* files_ = nullptr;
    int draftNumber_ = 0, draftCounter_ = 0;
    QString readerText_;
    bool closeAllowed_ = false, closeWaiting_ = false;
    // Set by Edit: the next drawing of the page places the focus for the new message.
    bool focusOnDraw_ = false;
};

}  // namespace tarnwick
