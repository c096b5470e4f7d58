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
//
// The page also carries the automatic backups of the profile: the schedule form (each schedule gets a new
// key, confirmed like a manual backup's), disabling it, exporting its newest copy, and the window's own
// runs: once at start and on every tick of the window's backup timer, a worker writes the due copy with
// the open store. A failed run pauses the checks for 15 minutes and is reported once per episode. The
// clock and the agent refresh are members the tests replace.
// UI thread only.
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

class QAbstractButton;
class QLabel;
class QTimer;
class QWidget;

namespace tarnwick {

class AccountCache;
struct BackupSchedule;
class BackupFiles;
class InboxAppearance;
class MergePreview;
class PagesView;
class WindowServices;

// The features and window parts the page works with.
struct BackupFeatures {
    PagesView& pages;            // the page title
    InboxAppearance& appearance;  // the segment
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
    // The automatic backups section (no key shown) and the schedule form (drawn above the key).
    QWidget* SchedulePanel();
    QWidget* ScheduleForm();
    // Prepares the form from the saved schedule (or the defaults) with a new key, and opens it.
    void OpenScheduleForm();
    // Saves the form as the profile's schedule with the key shown.
    void SaveSchedule(const std::string& key);
    // Removes the plan (copies already written stay) and the system agent with it.
    void DisableSchedule();
    // Copies the newest copy of the schedule's series to a new file the user chooses.
    void ExportLatest(const BackupSchedule& schedule);
    // The start sequence's part once a store is open: the timer's ticks, the agent, the catch-up run.
    void StartBackups(QTimer& timer);
    // Brings the system agent in step with the profile selected for the next start.
    void RegisterBackups();
    // The in-window run of a due copy.
    void CheckSchedule();

    // The form's values and the runs' state.
    struct ScheduleState {
        std::filesystem::path Folder;
        int Hour = 20;
        bool Weekly = false;
        int Weekday = 1;
        int Keep = 7;
        std::optional<std::string> Failure, AgentFailure;
        std::optional<std::chrono::local_seconds> LastScheduledBackup;
        std::chrono::sys_seconds RetryAt{};
        bool CheckRunning = false;
    };
    const ScheduleState& Schedule() const { return schedule_; }
    bool ScheduleFormOpen() const { return scheduleFormOpen_; }

    // The clocks of the runs (local for the slots, UTC for the retry pause) and the agent refresh of a
    // profile root (run on a worker); tests put their own.
    std::function<std::chrono::local_seconds()> localNow;
    std::function<std::chrono::sys_seconds()> utcNow;
    std::function<void(const std::filesystem::path& root)> refreshAgent;

private:
    struct OpenPreview;
    bool StoreOpen() const;
    // A button of the page on one line when its label fits the page's width.
    static QAbstractButton* OneLine(WindowServices& window, QAbstractButton* button);
    // A wrapping sentence as tall as its lines at the column's width: the page's stack otherwise counts
    // one line and takes the rest from the buttons under it.
    static QLabel* AllLines(WindowServices& window, QLabel* label);
    static int Room(WindowServices& window);
    // The page shows the backup form with the automatic backups section (no action, key or restore).
    bool SectionShown() const;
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
    ScheduleState schedule_;
    bool ticking_ = false;
};

}  // namespace tarnwick
