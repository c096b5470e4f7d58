#include "transfer/TransferPlan.h"

#include <algorithm>
#include <unordered_set>

#include "contacts/ContactIndex.h"
#include "calendar/DavEntry.h"

namespace tarnwick {
namespace {

// An event without a VEVENT has no id; it is never a duplicate of anything.
std::string IdOf(const CalendarFile& event) {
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
        for (const ContactCard& card : bookCards) index.Add(card);
        for (const ContactCard& card : transfer.Cards)
            if (index.TryAdd(card)) plan.Cards.push_back(card);
    }
    if (!transfer.Events.empty()) {
        std::unordered_set<std::string> ids;
        for (const CalendarFile& event : calendarEvents) ids.insert(IdOf(event));
        for (const CalendarFile& event : transfer.Events) {
            const std::string id = IdOf(event);
            if (id.empty() || ids.insert(id).second) plan.Events.push_back(event);
        }
    }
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
            lines.emplace_back();
        }
    }
    if (Items > 4) lines.emplace_back("…");
    return lines;
}

}  // namespace tarnwick
