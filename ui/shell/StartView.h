#pragma once
// What the features, previews and the window's tests use of the start sequence: whether it has run,
// bound the store and unlocked accounts, its overlay and restore mode, the bound store's mail, the
// binding again, a store or an account's credentials handed to it, and the hooks the features made
// after it set. The start sequence (`InboxStart`) is it; a source that takes this view instead of it is
// not rebuilt when the sequence's steps or store state change. UI thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "accounts/AccountSecret.h"

namespace tarnwick {

class AccountCache;
class MailStore;

class StartView {
public:
    using Next = std::function<void()>;
    // The features made after the start sequence (appearance, cloud, backups, update check, unread
    // counts, the list, the mail check, the wizards) are reached through these: the window sets each to
    // a direct call on its feature; one left unset does nothing (the tests that run the sequence alone).
    struct Hooks {
        Next RestoreAppearance, StartCloud, StartBackups, UpdateListeners, LoadServices, RebuildSideBar,
            ResetMailState, ShowCurrentMessage, Receive, ChooseRestore, OpenWizard, SetupAccount, OpenComposer,
            RestoreDrafts;
        // Shows the backup page in restore mode (the page's own state); without it the page alone.
        Next OpenRestore;
        // The cloud wizard's end page of a registered device.
        Next ShowDeviceEnd;
        std::function<void(bool automatic)> CheckUpdates;
        // Asynchronous steps the sequence waits for: each calls its continuation when done.
        std::function<void(Next)> RefreshCounts, LoadFirstListPage, Frame, Probe;
        // The changes a previous process left unconfirmed, made again before the first mail check.
        std::function<void(Next)> ReplayChanges;
        std::function<void(const std::string& destination, Next)> CaptureScreens;
        // The cloud device state: it waits for a restore choice; it sends the deferred start to the cloud
        // page; it exists at all.
        std::function<bool()> AwaitingRestoreChoice, CloudPageFirst, CloudDeviceState;
        // Ends the process (test modes); by default the event loop's exit with the code.
        std::function<void(int)> Exit;
    };
    // What the overlay shows.
    enum class Overlay { Hidden, Waiting, Failure };

    virtual ~StartView() = default;

    virtual bool StartFinished() const = 0;
    virtual bool StoreBound() const = 0;
    // The accounts whose credentials are held in memory, by account id.
    virtual const std::map<int, AccountSecret>& Unlocked() const = 0;
    virtual bool RestoreMode() const = 0;
    virtual Overlay OverlayState() const = 0;
    // The bound store's mail (the demonstration's before binding).
    virtual MailStore& Mail() const = 0;
    // Makes the window live on its store; `done` runs once the preferences are loaded and the chooser
    // filled.
    virtual void BindLive(Next done = {}) = 0;
    // The store the first account of a new profile was saved into, when none was open; BindLive binds it.
    virtual void AdoptStore(std::shared_ptr<AccountCache> store) = 0;
    // Keeps an account's credentials in memory, or forgets them.
    virtual void RememberSecret(int account, AccountSecret secret) = 0;
    virtual void ForgetSecret(int account) = 0;

    Hooks startHooks;

protected:
    StartView() = default;
    StartView(const StartView&) = delete;
    StartView& operator=(const StartView&) = delete;
};

}  // namespace tarnwick
