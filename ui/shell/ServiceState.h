#pragma once
// The window's state of one organizer service, a (source id, kind) pair: the entries the organizer pages
// show, the status line, the running sync and what the DAV client carries from one read to the next.
//
// Source ids: below 0 this computer's calendars; 0 to 999,999,999 an account by its index in the store's
// account list; 1,000,000,000 and above a remote agenda of a Google or Microsoft account (its agenda row
// id + 1,000,000,000). Kinds: 0 address books, 1 calendars. UI thread only.
#include <QDateTime>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "calendar/DavEntry.h"
#include "dav/DavSync.h"

namespace tarnwick {

struct AccountSecret;

namespace organizer {

inline constexpr int kBooks = 0;
inline constexpr int kCalendars = 1;
inline constexpr std::array<int, 2> kServiceKinds{kBooks, kCalendars};
inline constexpr int kAgendaBase = 1'000'000'000;

inline bool RemoteSource(int source) { return source >= kAgendaBase; }

// Two unlocked credential records are the same object for a sync when nothing a client takes from them
// changed: the window keeps them by value, so a sign-in again replaces the sessions and passwords in
// place rather than the record.
bool SamePasswords(const AccountSecret& a, const AccountSecret& b);

}  // namespace organizer

// A status line kept as what it says, not as text, so that it follows the window's language when shown:
// a fixed sentence, or the entry count and the local time of the read's end.
struct ServiceStatus {
    std::string Text;
    int Count = -1;  // 0 and above: "{0} élément(s) · {1:HH:mm}" with At
    QDateTime At;

    static ServiceStatus Fixed(std::string text) { return {std::move(text), -1, {}}; }
    static ServiceStatus Counted(int count, QDateTime at) { return {{}, count, std::move(at)}; }
    QString Show(int language) const;
    bool operator==(const ServiceStatus&) const = default;
};

struct ServiceState {
    std::vector<DavEntry> Items;
    std::optional<ServiceStatus> Status;
    // The sync in progress; none when idle. Cancelling it ends the sync as a failure, and whoever clears
    // it makes the sync's result stale.
    std::shared_ptr<std::stop_source> Running;
    std::optional<DavSync::Checkpoint> Checkpoint;
    bool Enabled = false;
    bool Detected = false;
    bool Denied = false;
    bool Failed = false;
    bool Chosen = true;
    QDateTime LastRun;  // UTC, start of the last sync
};

using ServiceKey = std::pair<int, int>;
// States are shared so that a sync can tell its own state from one that replaced it under the same key.
using ServiceTable = std::map<ServiceKey, std::shared_ptr<ServiceState>>;

}  // namespace tarnwick
