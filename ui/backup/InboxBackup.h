#pragma once
// The backup page (page 25, "Sauvegarde et restauration") with its merge preview panel: an encrypted
// backup of the profile (the key shown once and confirmed before the file is written), a restore into a
// separate profile or, with "Fusion intelligente", a preview of what merging the backup would add and
// the merge itself, the migration copy brought back, and the profile the next start opens.
//
// The page only chooses files (through BackupFiles, which tests replace) and hands paths, streams, keys
// and directories to the backup operations, which run on the thread pool. Their answers come back on the
// UI thread, which looks at the page shown before drawing: a result that arrives after the user left is
// shown as a notice, and a preview that arrives then is disposed. One action runs at a time (`Busy`); a
// second click meanwhile does nothing. The page is rebuilt from this state on every draw; leaving it
// resets the form (key, status, preview) but keeps the restore segment and the smart-merge switch.
//
// A new backup never replaces a file: an existing target is refused and the copy is written to a
// partial name beside it and moved into place only once complete and verified (SaveNewFile), so a file
// picked by mistake stays as it was and a failed export leaves nothing at the user's path.
//
// The merge saves the profile as a restored profile first (the undo point), then the window reopens its
// store and binds to it, its contact rows, counts and list read again, without a restart. Which profile
// the window works on never changes while it runs: a restored or selected profile opens at the next start.
// UI thread only.
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

class QWidget;

namespace tarnwick {

class AccountCache;
class BackupFiles;
class InboxAppearance;
class InboxComposer;
class InboxPages;
class MergePreview;
class WindowServices;

// The features and window parts the page works with.
struct BackupFeatures {
    InboxPages& pages;            // the page title
    InboxAppearance& appearance;  // the segment
    InboxComposer& composer;      // the contact rows read again after a merge
    // The profile root (parent of the restored profiles and of "active-profile") and whether the
    // selection of the working profile failed at start.
    std::filesystem::path root;
    bool selectionFailed = false;
    // Opens the working profile's store (thread pool), and binds the window to a store (the
    // continuation runs once the binding has read the preferences).
    std::function<std::unique_ptr<AccountCache>(const std::filesystem::path&)> openStore;
    std::function<void(std::shared_ptr<AccountCache>, std::function<void()>)> bind;
    // The folders' unread counts and the list's current page, read again; each calls its continuation.
    std::function<void(std::function<void()>)> refreshCounts, loadPage;
};

class InboxBackup {
public:
    InboxBackup(WindowServices& window, BackupFeatures features);
    InboxBackup(const InboxBackup&) = delete;
    InboxBackup& operator=(const InboxBackup&) = delete;
    ~InboxBackup();

    // Page 25 (the window hands it to the router).
    QWidget* Backup();
    // Clears the transient form (key, schedule form, status) and disposes an open preview; no redraw.
    void ResetArchiveForm();
    // The export (restore false, with the key shown) or the restore of a chosen backup with key.
    void ArchiveAction(bool restore, const std::string& key);
    // The backup the user picks, or none.
    std::optional<std::filesystem::path> SelectBackupFile();
    // The profile of the next start: a restored profile's id, or empty for the main profile.
    void SelectArchive(const std::string& id);
    // Brings the store's migration copy back as a separate profile, selected for the next start.
    void RecoverMigration();
    // Opens the page in restore mode (the store failure screen, a failed profile selection).
    void OpenRestore();

    // The preview panel and the merge it offers.
    QWidget* MergePanel();
    void ApplyMerge(const std::shared_ptr<MergePreview>& preview);

    // The page's state, as the page shows it.
    bool RestoreMode() const { return restoreMode_; }
    bool SmartMerge() const { return smartMerge_; }
    bool Busy() const { return busy_; }
    const std::optional<std::string>& ArchiveKey() const { return archiveKey_; }
    // The last result sentence (French; the page shows it translated).
    const std::optional<std::string>& ArchiveStatus() const { return archiveStatus_; }
    std::shared_ptr<MergePreview> MergeView() const;

    // The file pickers (tests put their own).
    std::unique_ptr<BackupFiles> files;
    // Hands the system schedule the schedule of the profile just selected; set by the automatic backups
    // when they come, nothing until then.
    std::function<void()> registerBackups;

private:
    struct OpenPreview;
    bool StoreOpen() const;
    void Redraw();
    void RedrawLater();
    // Ends an action: the page again when it is shown, else the status as a notice.
    void Finish(bool error, std::source_location caller);
    void SelectProfile(const std::string& id);
    void Export(const std::string& key, std::source_location caller);
    void Restore(const std::string& key, std::source_location caller);
    void ReloadAfterMerge(std::source_location caller);
    void ForgetKey();
    QWidget* Form();
    QWidget* RestoreForm();
    QWidget* BackupForm();
    QWidget* ProfileButtons();

    WindowServices& window_;
    BackupFeatures features_;
    bool restoreMode_ = false, smartMerge_ = true, busy_ = false, scheduleFormOpen_ = false;
    std::optional<std::string> archiveKey_, archiveStatus_;
    std::shared_ptr<OpenPreview> mergeView_;
};

}  // namespace tarnwick
