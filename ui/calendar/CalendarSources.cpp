/*
 * Turns an integer source id into a menu position, a name, a tint and a write permission. Negative
 * ids are this computer's calendars, ids found in RemoteAgendas are agendas, and other ids index
 * the accounts. Names and tints look in RemoteAgendas first, so an agenda's id is not taken for an
 * account index. OwnerOf leads from an agenda to its account, which the menu order and the
 * provider checks rely on. The tables are held by reference and read afresh on each call, so they
 * must outlive the object.
 */
#include "calendar/CalendarSources.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <tuple>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "cloud/DeviceState.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {

using namespace organizer;

// Null for a negative id or one past the last account; callers fall back to a placeholder name or
// the "Accent" tint. The sign is tested first because a negative id cast to size_t would become a
// huge index.
const Profile* CalendarSources::AccountOf(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= accounts_.size()) return nullptr;
    return &accounts_[static_cast<std::size_t>(id)];
}

std::vector<int> CalendarSources::Shown() const {
    const int kind = contacts_ ? kBooks : kCalendars;
    std::vector<int> ids;
    for (const auto& [key, state] : sources_.Services)
        if (key.second == kind && state && state->Enabled && state->Chosen) ids.push_back(key.first);
    const QCollator collator(QLocale(QString::fromLatin1(CultureOf(language_))));
    // Sort keys are the owner, whether the id is an agenda, the name and the id itself. With
    // agendas 7 and 8 owned by account 0, the order is 0, then 7 and 8 by name, then account 1.
    std::vector<std::tuple<int, bool, QString, int>> keyed;
    for (const int id : ids) keyed.emplace_back(sources_.OwnerOf(id), sources_.OwnerOf(id) != id, SourceName(id), id);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
        if (std::get<1>(a) != std::get<1>(b)) return !std::get<1>(a);
        return collator.compare(std::get<2>(a), std::get<2>(b)) < 0;
    });
    std::vector<int> shown;
    for (const auto& k : keyed) shown.push_back(std::get<3>(k));
    if (!contacts_ && !locals_.empty())
        for (const LocalCalendar& calendar : locals_) shown.push_back(calendar.Id);
    else
        shown.push_back(-1);
    return shown;
}

std::vector<int> CalendarSources::SyncOwners(int kind) const {
    std::vector<int> owners;
    // Agendas and negative ids are left out, so the result holds plain account indexes.
    for (const auto& [key, state] : sources_.Services)
        if (key.second == kind && !RemoteSource(key.first) && key.first >= 0 && state && state->Enabled)
            owners.push_back(key.first);
    return owners;
}

QString CalendarSources::SourceName(int id) const {
    const auto account = [&](int index) {
        const Profile* p = AccountOf(index);
        if (!p) return t_("Agenda indisponible");
        return QString::fromStdString(p->Label.empty() ? p->Address : p->Label);
    };
    if (const auto agenda = sources_.RemoteAgendas.find(id); agenda != sources_.RemoteAgendas.end())
        return QString::fromStdString(agenda->second.first.Name) + " · " + account(agenda->second.second);
    if (id == -2) return t_("Tous les comptes et ce PC");
    if (id == -1 && contacts_) return t_("Sur ce PC");
    if (id < 0) return CalendarName(id);
    return account(id);
}

QString CalendarSources::CalendarName(int id) const {
    const auto found = std::find_if(locals_.begin(), locals_.end(), [id](const LocalCalendar& c) { return c.Id == id; });
    // An unknown id gets the translated default, and so does calendar -1 while it still bears its
    // stock French name. Once renamed, it shows the user's text untranslated.
    if (found == locals_.end() || (id == -1 && found->Name == "Sur ce PC")) return t_("Sur ce PC");
    return QString::fromStdString(found->Name);
}

std::string CalendarSources::CalendarTint(int id, const std::string& color) {
    return id == -1 && color == "#007363" ? "#FF4146" : color;
}

std::string CalendarSources::Tint(int id) const {
    if (const auto agenda = sources_.RemoteAgendas.find(id); agenda != sources_.RemoteAgendas.end())
        return agenda->second.first.Color.empty() ? "Accent" : agenda->second.first.Color;
    if (id >= 0) {
        const Profile* p = AccountOf(id);
        return p && !p->Color.empty() ? p->Color : "Accent";
    }
    if (!contacts_) {
        const auto found =
            std::find_if(locals_.begin(), locals_.end(), [id](const LocalCalendar& c) { return c.Id == id; });
        if (found != locals_.end() && !found->Color.empty()) return CalendarTint(id, found->Color);
    }
    return "Accent";
}

bool CalendarSources::Microsoft(int account) const {
    // Going through OwnerOf gives an agenda the provider of its account.
    const Profile* p = AccountOf(sources_.OwnerOf(account));
    return p && MicrosoftMail::Matches(*p);
}

bool CalendarSources::Google(int account) const {
    const Profile* p = AccountOf(sources_.OwnerOf(account));
    return p && GoogleMail::Matches(*p);
}

bool CalendarSources::ReadOnly(int id) const {
    if (sources_.Writable(id, accounts_)) return false;
    // Microsoft calendars take their writes through Graph, which the DAV check leaves out.
    if (Microsoft(id)) {
        // An account's own Microsoft calendar has no agenda entry and counts as writable; an
        // agenda follows its own Writable flag.
        const auto agenda = sources_.RemoteAgendas.find(id);
        return agenda != sources_.RemoteAgendas.end() && !agenda->second.first.Writable;
    }
    return true;
}

std::optional<std::string> CalendarSources::CalendarSpace(bool storeOpen, bool cloudTrouble,
                                                          const std::optional<DeviceState>& state) {
    if (!storeOpen || cloudTrouble || !state || !state->Automatic || state->AwaitingSelection || !state->Identity)
        return std::nullopt;
    // Parts is a set of bit flags, so the calendar bit is tested alone and other synced parts do
    // not matter.
    if ((static_cast<int>(state->Parts) & static_cast<int>(SyncParts::Calendars)) == 0) return std::nullopt;
    return state->Identity->Space;
}

}  // namespace tarnwick
