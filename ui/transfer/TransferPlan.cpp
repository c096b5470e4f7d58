/*
 * Works out what an import would add or an export would write, without changing its inputs. `Of`
 * gathers what the chosen source holds; an export returns that as it is, while an import uses it
 * to drop duplicates and then invitations. `IdOf` gives the UIDs compared on the way, by a quick
 * text scan where that is enough and by parsing the event where it is not. `Preview` reads the
 * finished plan.
 */
#include "transfer/TransferPlan.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "contacts/ContactIndex.h"
#include "calendar/DavEntry.h"

namespace tarnwick {
namespace {

// The plain case read straight from the text: the first VEVENT's own "UID:" line, unfolded, with no
// component opening before it (an alarm may carry a UID of its own). Anything else goes through the
// model's reading. Every draw does this for every event the window knows.
std::optional<std::string> PlainUid(std::string_view raw) {
    // An empty result means that the model has to read the event, not that it has no UID.
    const std::size_t event = raw.find("BEGIN:VEVENT");
    if (event == std::string_view::npos) return std::nullopt;
    const std::size_t line = raw.find("\nUID:", event);
    if (line == std::string_view::npos) return std::nullopt;
    // The 12 skips "BEGIN:VEVENT" itself, so only a component inside or after the event is found.
    const std::size_t nested = raw.find("BEGIN:", event + 12);
    const std::size_t closed = raw.find("END:VEVENT", event);
    // A UID after the event's end belongs to something else. An absent end is `npos`, the largest
    // value, and does not refuse the line.
    if ((nested != std::string_view::npos && nested < line) || closed < line) return std::nullopt;
    // Past the line break and "UID:", five characters.
    const std::size_t start = line + 5;
    std::size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    // A following line that starts with a space or tab continues this one.
    if (end + 1 < raw.size() && (raw[end + 1] == ' ' || raw[end + 1] == '\t')) return std::nullopt;
    std::string_view value = raw.substr(start, end - start);
    if (value.ends_with('\r')) value.remove_suffix(1);
    // Blanks and backslashes may need trimming or unescaping, which is the model's work.
    if (value.find_first_of(" \t\\") != std::string_view::npos) return std::nullopt;
    return std::string(value);
}

// An event without a VEVENT has no id; it is never a duplicate of anything.
std::string IdOf(const CalendarFile& event) {
    if (auto plain = PlainUid(event.Raw())) return std::move(*plain);
    try {
        return event.Id();
    } catch (const InvalidOperationException&) {
        return {};
    }
}

}  // namespace

TransferPlan TransferPlan::Of(const Transfer& transfer, bool contacts, const std::vector<Person>& people,
                              const Calendars& calendars) {
    const int source = transfer.Source;
    TransferPlan plan;
    std::vector<ContactCard> bookCards;
    std::vector<CalendarFile> calendarEvents;
    if (contacts) {
        for (const Person& row : people)
            if (source == -2 || row.Source() == source) bookCards.push_back(row.Data());
    } else if (calendars) {
        // An import to this computer is compared with all its calendars: with source -3, an event
        // in -1 is a duplicate too.
        const bool anyLocal = transfer.Import && source < 0;
        calendars([&](int calendar, const CalendarFile& event) {
            if (source == -2 || calendar == source || (anyLocal && calendar < 0)) calendarEvents.push_back(event);
        });
    }
    if (!transfer.Import) {
        plan.Cards = std::move(bookCards);
        plan.Events = std::move(calendarEvents);
        plan.Items = static_cast<int>(plan.Cards.size() + plan.Events.size());
        return plan;
    }
    if (!transfer.Cards.empty()) {
        ContactIndex index;
        // The book goes in first, so a file's card is tested against it as well as against the
        // cards accepted before it.
        for (const ContactCard& card : bookCards) index.Add(card);
        for (const ContactCard& card : transfer.Cards)
            if (index.TryAdd(card)) plan.Cards.push_back(card);
    }
    if (!transfer.Events.empty()) {
        std::unordered_set<std::string> ids;
        for (const CalendarFile& event : calendarEvents) ids.insert(IdOf(event));
        for (const CalendarFile& event : transfer.Events) {
            const std::string id = IdOf(event);
            // The empty id is tested first, so events without one all stay, even when the calendar
            // has such an event.
            if (id.empty() || ids.insert(id).second) plan.Events.push_back(event);
        }
    }
    // Taken before the invitations go, so no event is in both counts: 10 events with 3 known and 2
    // invitations give 3, 2 and 5 items.
    plan.Duplicates = static_cast<int>(transfer.Cards.size() + transfer.Events.size() - plan.Cards.size() -
                                       plan.Events.size());
    if (source >= 0) {
        const auto invitation = [](const CalendarFile& e) { return e.HasParticipants(); };
        const auto before = plan.Events.size();
        plan.Events.erase(std::remove_if(plan.Events.begin(), plan.Events.end(), invitation), plan.Events.end());
        plan.Invitations = static_cast<int>(before - plan.Events.size());
    }
    plan.Items = static_cast<int>(plan.Cards.size() + plan.Events.size());
    return plan;
}

std::vector<std::string> TransferPlan::Preview() const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < Cards.size() && i < 4; ++i) lines.push_back(Cards[i].Display());
    for (std::size_t i = 0; i < Events.size() && i < 4; ++i) {
        try {
            lines.push_back(Events[i].Master().Title);
        } catch (const Exception&) {
            // An event whose title cannot be read keeps its place as an empty line.
            lines.emplace_back();
        }
    }
    if (Items > 4) lines.emplace_back("…");
    return lines;
}

}  // namespace tarnwick
