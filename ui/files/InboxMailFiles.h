#pragma once
// The mail files page of the main window (`Inbox::MailFilesPage`): the attachments of every account's
// mail, newest first, with a search box and an account choice ("Fichiers", page 32), or those of one
// message ("Pièces jointes", page 33). While the page is shown it fills the attachment index in the
// background and reloads when names arrive; a small text or image opens in the page's overlay
// (`Inbox::PreviewMailFile`), and any attachment is saved through a temporary file moved into place
// without replacing anything (`Inbox::SaveMailFile`), with a progress notice that can cancel it.
//
// Each draw makes a new page; everything it starts stops with one token cancelled when the page leaves
// the tree, and a load shows its rows only while it is the latest one. A save belongs to the window,
// not to the page: it outlives the page, and while one runs the window refuses to close. Every wait
// runs on `clock`. UI thread only; store reads, indexing passes, previews, image decoding and copies
// run on the thread pool.
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>

#include "files/WaitClock.h"
#include "store/AttachmentCopy.h"
#include "store/Header.h"
#include "store/MailFile.h"

class QAbstractButton;
class QWidget;

namespace tarnwick {

class AccountCache;
class AttachmentServer;
class InboxNotices;
class MailTransport;
class PagesView;
class WindowServices;

// What the page works with besides the window's services: the router (the open preview is the back
// action of Escape), the notices (a save's progress card) and the message page 33 shows (the window's
// command that opens the page sets it).
struct MailFilesFeatures {
    PagesView& pages;
    InboxNotices& notices;
    const std::optional<Header>& message;
};

class InboxMailFiles {
public:
    static constexpr std::chrono::milliseconds kSearchPause{160}, kPreviewLimit{120'000}, kSaveLimit{180'000};

    InboxMailFiles(WindowServices& window, MailFilesFeatures features);
    InboxMailFiles(const InboxMailFiles&) = delete;
    InboxMailFiles& operator=(const InboxMailFiles&) = delete;
    ~InboxMailFiles();

    // Page 32 (no source) or 33 (the message whose attachments it lists).
    QWidget* MailFilesPage(const Header* source);
    // "Enregistrer" for one row, enabled when it has a part; disabled while its save runs.
    QAbstractButton* SaveAttachmentButton(const std::shared_ptr<AccountCache>& store, const MailFile& file);
    // The preview of one row; close runs when its back button is pressed.
    QWidget* PreviewMailFile(const std::shared_ptr<AccountCache>& store, const MailFile& file,
                             std::function<void()> close);
    // One save with its dialog and notices; ended runs once it is over, whatever its outcome.
    void SaveMailFile(const std::shared_ptr<AccountCache>& store, const MailFile& file, std::function<void()> ended = {});
    // A connection able to fetch the row's attachment from its server: none for a downloaded row or an
    // account without an unlocked credential.
    std::unique_ptr<MailTransport> FileTransport(const MailFile& file) const;

    // The window's state of the page (kept while the program runs).
    int accountFilter = -1;  // -1: every account
    QString query;
    // Saves running now; the window's close guard counts them.
    int RunningSaves() const { return runningSaves_; }
    // The search box of the page shown (the window's Ctrl+K), none on page 33 or without a page.
    QLineEdit* SearchBox() const { return searchBox_; }
    bool PreviewOpen() const { return static_cast<bool>(previewClose_); }
    // Runs the open preview's close step (Escape); false when none is open.
    bool ClosePreview();

    // What tests replace: the clock of every wait; the save dialog (the chosen path for the suggested
    // name, empty when the user cancelled); the copy of a save (the store's by default).
    std::shared_ptr<WaitClock> clock = WaitClock::System();
    std::function<QString(const QString& name)> chooseDestination;
    std::function<void(const AccountCache&, const MailFile&, std::ostream&, const AttachmentServer*, std::stop_token,
                       const AttachmentCopy::Progress&)>
        copyAttachment;
    // Store loads started and loads whose rows were shown, since the window was made.
    int Loads() const { return loads_; }
    int Shown() const { return shown_; }

private:
    struct Page;
    struct Loaded;
    void Load(const std::shared_ptr<Page>& page, bool debounce, std::function<void()> then = {});
    void Reset(const std::shared_ptr<Page>& page, bool debounce);
    void Start(const std::shared_ptr<Page>& page);
    void LocalPass(const std::shared_ptr<Page>& page, bool examined);
    void EndIndexing(const std::shared_ptr<Page>& page, std::exception_ptr failure);
    void Show(const std::shared_ptr<Page>& page, Loaded loaded);
    QWidget* Row(const std::shared_ptr<Page>& page, const MailFile& file);
    void OpenPreview(const std::shared_ptr<Page>& page, const MailFile& file, QAbstractButton* row);
    QWidget* FilterRow(const std::shared_ptr<Page>& page);

    WindowServices& window_;
    MailFilesFeatures features_;
    QPointer<QLineEdit> searchBox_;
    std::function<void()> previewClose_;
    int runningSaves_ = 0, loads_ = 0, shown_ = 0;
    // Pages outlive the feature while the window goes (its widgets are deleted last).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnwick
