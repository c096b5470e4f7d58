#pragma once
// The availability panel and its jobs on the calendar stand-in: a device state that syncs calendars
// (the calendar space "space-1"), the test lease instead of the sync service, a one-at-a-time runner
// in place of the cloud page's, and a local clock the test sets. Each account added is a DAV account
// with its calendar service on and its credentials unlocked.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/AvailabilityCopyJob.h"
#include "calendar/CalendarFollow.h"
#include "calendar/InboxAvailability.h"
#include "calendar/tests/CalendarWindow.h"
#include "cloud/DeviceState.h"
#include "contacts/tests/TestLease.h"

namespace tarnwick::testing {

inline DeviceState CalendarDevice(const std::string& space = "space-1") {
    DeviceState state;
    DeviceIdentity identity;
    identity.Space = space;
    identity.Id = "device-1";
    state.Identity = identity;
    state.Automatic = true;
    state.Parts = SyncParts::Default;
    return state;
}

struct AvailabilityStandIn {
    CalendarStandIn w;
    InboxAvailability panel{w.window, w.window.Services(), w.window.Jobs(), w.calendar};
    AvailabilityCopyJob copies{panel};
    CalendarFollow follow{panel};
    std::shared_ptr<LeaseLog> leases = std::make_shared<LeaseLog>();
    std::optional<DeviceState> device = CalendarDevice();
    QDateTime now = QDateTime(QDate(2027, 3, 1), QTime(8, 0));
    bool running = false;
    std::vector<std::exception_ptr> ended;
    // The panel as last drawn, inside a host that owns it.
    std::unique_ptr<QWidget> host;

    AvailabilityStandIn() {
        w.calendar.hooks.Device = [this] { return device; };
        w.calendar.localNow = [this] { return now; };
        panel.runCloud = [this](InboxAvailability::Operation operation) {
            if (running) return;
            running = true;
            operation([this](std::exception_ptr failure) {
                running = false;
                ended.push_back(failure);
            });
        };
        copies.coordinator = [this] { return std::make_unique<TestCoordinator>(leases); };
        follow.coordinator = copies.coordinator;
    }

    // A DAV account with its calendar service on in the store and in the window.
    int Account(const Profile& profile, bool unlocked = true) {
        const int index = w.window.Add(profile, unlocked ? std::optional(AccountSecret(nullptr, nullptr, "secret", "secret"))
                                                          : std::nullopt);
        w.window.MutableStore()->SetDav(index, organizer::kCalendars, true, std::nullopt);
        w.Service(index);
        return index;
    }
    // Draws the panel again; none when hidden.
    QWidget* Draw() {
        host = std::make_unique<QWidget>();
        QWidget* drawn = panel.AvailabilityPanel();
        if (drawn) drawn->setParent(host.get());
        return drawn;
    }
    template <class T = QWidget>
    T* Find(const char* name) const {
        return host ? host->findChild<T*>(name) : nullptr;
    }
    std::vector<QCheckBox*> Slots() const {
        std::vector<QCheckBox*> boxes;
        if (host)
            for (QCheckBox* box : host->findChildren<QCheckBox*>("AvailabilitySlot")) boxes.push_back(box);
        return boxes;
    }
};

}  // namespace tarnwick::testing
