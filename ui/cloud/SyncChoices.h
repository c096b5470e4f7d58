#pragma once
// The switches of what this device synchronises, in two forms.
//
// The categories (`SyncChoices(parts, onChange, compact)`): one switch per category of the replicated
// profile, each standing for its bits of a `SyncParts` set; a flip hands the whole new set to the
// caller. Theme only means something with the application settings and calendar visibility only with
// the calendars, so clearing the parent clears the dependent bit and the dependent switch is listed
// only under a set parent. `SyncOptions` is the cloud page's use of it for the current device: the new
// set is saved in the device state, conflicts of categories left out leave the review, live tracking
// starts again and a sync is asked for. A flip while a cloud operation runs, or on a list built for a
// device state that is no longer the current one, is ignored.
//
// The organizer services of one account (`SyncChoices(account)`): its address book and its calendar,
// each with its status, switched on or off, plus the Microsoft contact-folder and the Google or
// Microsoft agenda choices. Without an account the same block edits the services detected for the
// account being set up, in memory only, for the account creation to store. A flip of a book or calendar
// that an organizer job holds is refused; the stored switch is written first, so a failed write leaves
// the window's state as it was.
//
// UI thread only; store writes run on the thread pool.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

class InboxAgendas;
class InboxCloud;
class InboxServices;
class JobsView;
class WindowServices;
struct AccountForm;
struct DeviceState;

struct SyncChoicesFeatures {
    InboxCloud& cloud;
    InboxServices& services;
    InboxAgendas& agendas;
    JobsView& jobs;
    // The account being set up: its detected services and whether it signed in with Google.
    AccountForm& form;
};

class InboxSyncChoices {
public:
    InboxSyncChoices(WindowServices& window, SyncChoicesFeatures features);
    InboxSyncChoices(const InboxSyncChoices&) = delete;
    InboxSyncChoices& operator=(const InboxSyncChoices&) = delete;

    // One switch of the category list, in the order shown; Parent: the bit it depends on (0: none).
    struct Category {
        std::int32_t Value;
        const char* Name;  // the control name is "CloudSync" + Name
        const char* Title;
        const char* Detail;
        std::int32_t Parent;
    };
    static const std::array<Category, 11>& Categories();
    // The set after switching the row of `value` on or off.
    static std::int32_t Flip(std::int32_t parts, std::int32_t value, bool on);

    QWidget* SyncChoices(std::int32_t parts, std::function<void(std::int32_t)> onChange, bool compact);
    QWidget* SyncOptions(const DeviceState& state);
    // The cloud page's handler: `built` is the state the list was drawn from.
    void ChangeParts(const DeviceState& built, std::int32_t parts);

    // None when an account's two services are not known yet.
    QWidget* SyncChoices(std::optional<int> account);
    // A switch of kind 0 (contacts) or 1 (calendar) flipped to `on`.
    void FlipService(std::optional<int> account, int kind, bool on);
    // "Annuler" of a disabled Microsoft service still syncing.
    void CancelService(int account, int kind);

    // The Microsoft contact-folder choice of an account (the contacts pages'; nothing until they set it).
    std::function<void(int account)> chooseContactFolders;

private:
    enum class Provider { Plain, Google, Microsoft };
    Provider ProviderOf(std::optional<int> account) const;
    QWidget* ServiceRow(std::optional<int> account, int kind, Provider provider);
    void Applied(int account, int kind, bool on, Provider provider);
    void Redraw(int page);

    WindowServices& window_;
    SyncChoicesFeatures features_;
};

}  // namespace tarnwick
