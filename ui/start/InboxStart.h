#pragma once
// The start sequence of the main window and its binding to the profile store. Once the window shows,
// `Start` runs `InitializeInbox` once: the store opens on the thread pool (a waiting screen
// covers the window when that takes longer than 750 ms), each account's credentials are unlocked, the
// window is bound to the store and the first page is chosen. When no store can be opened the window shows
// the storage failure screen, whose "Réessayer" runs the sequence again; nothing on that path creates a
// profile, so an existing one that cannot be opened (damaged key file, key store away) is never replaced
// by an empty one. The test modes ("--view", "--preview", "--gallery", "--probe") hook in at the end.
//
// Steps run on the UI thread between answers of the thread pool; the UI thread never waits on a worker.
// The features made after it (appearance, cloud, backups, update check, unread counts, the list, the
// mail check, the wizards) are reached through the hooks of its view (StartView.h), which the window
// sets to calls on them.
#include <QPointer>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "shell/StartView.h"

class QTimer;
class QWidget;

namespace tarnwick {

class AccountCache;
class MailStore;
class PagesView;
class WindowServices;

// What the sequence works with beyond the window's services: the pages (the mail check held back, the
// reading state, the settings account), the window's main timer, its store factory (tests replace it),
// whether the profile could not be read, its reading layout and its panel layout.
struct StartFeatures {
    PagesView& pages;
    QTimer& mainTimer;
    const std::function<std::unique_ptr<AccountCache>(const std::filesystem::path&)>& storeFactory;
    bool profileUnreadable;
    const bool& replacesList;
    std::function<void()> layoutPanels;
    // The demonstration's mailboxes, which serve the window until a store is bound.
    std::filesystem::path demoFolder;
};

class InboxStart : public StartView {
public:
    // Makes the demonstration store and waits for the window's first show.
    InboxStart(WindowServices& window, StartFeatures features);
    ~InboxStart();

    // The window has been shown: runs the sequence once.
    void Start();
    // The start sequence; also run again by "Réessayer".
    void InitializeInbox();
    // Opens the store with the window's store factory on the thread pool; after 750 ms the waiting
    // screen covers the window until the store answers.
    void OpenLocalCatalog(std::function<void(std::shared_ptr<AccountCache>)> done,
                          std::function<void(std::exception_ptr)> failed);
    // A failure of a step that finishes after the sequence (the probe, the gallery) ends it as its own.
    void FailStart(std::exception_ptr failure) { Fail(run_, std::move(failure)); }
    void ShowVaultFailure();
    void CloseVaultFailure();
    // Makes the window live on its store (also after an account was added, a backup merged or the cloud
    // profile synchronised); `done` runs once the preferences are loaded and the chooser filled.
    void BindLive(Next done = {}) override;

    // The demonstration store serves the window's store.
    bool StoreBound() const override;
    const std::shared_ptr<AccountCache>& Store() const { return store_; }
    MailStore& Mail() const override { return *mail_; }
    // The list facade itself, for work on the thread pool that must keep it alive.
    const std::shared_ptr<MailStore>& MailService() const { return mail_; }
    // The bound store's accounts (none before binding).
    const std::vector<Profile>& Accounts() const;
    const std::map<int, AccountSecret>& Unlocked() const override { return unlocked_; }
    // The store the first account of a new profile was saved into, when none was open; BindLive binds it.
    void AdoptStore(std::shared_ptr<AccountCache> store) override { store_ = std::move(store); }
    // Keeps an account's credentials in memory (also those the user chose not to store).
    void RememberSecret(int account, AccountSecret secret) override { unlocked_[account] = std::move(secret); }
    // Forgets them: the account's server work waits for its credentials again.
    void ForgetSecret(int account) override { unlocked_.erase(account); }
    const std::map<std::string, std::int32_t>& StoredPreferences() const { return preferences_; }
    // Changes a preference in memory (its owner saves it in the store).
    void KeepPreference(const std::string& key, std::int32_t value) { preferences_[key] = value; }
    // Takes the preferences as the store has them now (read again after a profile sync).
    void KeepPreferences(std::map<std::string, std::int32_t> preferences) { preferences_ = std::move(preferences); }
    bool StartFinished() const override { return started_; }
    bool RestoreMode() const override { return restoreMode_; }
    Overlay OverlayState() const override { return overlay_; }

private:
    using Failed = std::function<void(std::exception_ptr)>;
    // The steps of InitializeInbox, in order; each ends by calling the next one.
    void SeedTestAccount(int run);
    void OpenExisting(int run);
    void UnlockAll(int run);
    void PrepareSamples(int run);
    void OpenOrCreate(int run);
    void AfterOpen(int run);
    void ChooseFirstPage(int run);
    void TestModes(int run);
    void Preview(int run);
    void Fail(int run, std::exception_ptr failure);
    bool Current(int run) const { return run == run_; }
    Failed FailIn(int run) {
        return [this, run](std::exception_ptr e) { Fail(run, e); };
    }
    void ShowOverlay(bool failure);
    void ShowRestore();
    void EndProcess(int code);

    WindowServices& w_;
    StartFeatures features_;
    std::shared_ptr<AccountCache> store_;
    std::shared_ptr<MailStore> mail_;
    std::map<int, AccountSecret> unlocked_;
    std::map<std::string, std::int32_t> preferences_;
    std::vector<std::string> addresses_;
    bool started_ = false, restoreMode_ = false, startRequested_ = false, boundOnce_ = false, listLoaded_ = false;
    Overlay overlay_ = Overlay::Hidden;
    int run_ = 0;
    std::source_location site_ = std::source_location::current();
};

}  // namespace tarnwick
