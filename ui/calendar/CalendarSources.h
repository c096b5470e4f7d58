#pragma once
// The calendars on show and how the organizer names and colours them: the order of the side menu's
// rows (each account's own calendar, then its agendas, accounts in index order, then this computer's
// calendars), their names in the window's language and their tints. Plain data over the service table,
// the accounts and the local calendars, so the menu's rules are tables in the tests. UI thread only.
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/Profile.h"
#include "shell/OrganizerSources.h"
#include "store/LocalCalendarStore.h"

namespace tarnwick {

struct DeviceState;

class CalendarSources {
public:
    using Translate = std::function<QString(std::string_view)>;

    // contacts: the contacts page asks (books, and "Sur ce PC" for -1 whatever the table says); names
    // sort in the culture of the window's language.
    CalendarSources(const OrganizerSources& sources, const std::vector<Profile>& accounts,
                    const std::vector<LocalCalendar>& locals, Translate t, int language = 0, bool contacts = false)
        : sources_(sources), accounts_(accounts), locals_(locals), t_(std::move(t)), language_(language),
          contacts_(contacts) {}

    // The enabled and chosen services of the page's kind, an account's own source before its agendas,
    // then this computer's calendars (-1 alone when there is none, or on the contacts page).
    std::vector<int> Shown() const;
    // The account indexes whose service of the kind is enabled, in the table's order.
    std::vector<int> SyncOwners(int kind) const;
    QString SourceName(int id) const;
    QString CalendarName(int id) const;
    // A colour key: the agenda's or account's colour, a local calendar's, else "Accent".
    std::string Tint(int id) const;
    // Calendar -1 was first stored with a green that the palette now keeps for other things.
    static std::string CalendarTint(int id, const std::string& color);
    // Whether a source is read-only on the calendar page (no DAV writes and no Graph writes).
    bool ReadOnly(int id) const;
    bool Microsoft(int account) const;
    bool Google(int account) const;

    // The cloud space of the availability rules: the identity's space when the store is open, the cloud
    // reports no trouble with this device, and its state syncs calendars automatically and waits for
    // no selection.
    static std::optional<std::string> CalendarSpace(bool storeOpen, bool cloudTrouble,
                                                    const std::optional<DeviceState>& state);

private:
    const Profile* AccountOf(int id) const;

    const OrganizerSources& sources_;
    const std::vector<Profile>& accounts_;
    const std::vector<LocalCalendar>& locals_;
    Translate t_;
    int language_;
    bool contacts_;
};

}  // namespace tarnwick
