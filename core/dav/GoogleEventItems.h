#pragma once
// The raw items of one Google calendar by event id, as the events listing leaves them (masters,
// exceptions and cancelled occurrences alike), and the entries built from them. Pure: the listing's
// requests are DavSync's; this is what its replies change.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/DavEntry.h"

namespace tarnwick {

class GoogleEventItems {
  public:
    using Items = std::map<std::string, nlohmann::json>;
    struct Page {
        std::string NextPageToken;
        std::string NextSyncToken;
        bool Changed = false;  // the page held at least one item
    };

    // A member that is missing or not a string reads as the empty text.
    static std::string Text(const nlohmann::json& object, std::string_view name);
    // The items of a page reply (null for a page without "items"); JsonException for a reply that is no
    // object or "items" that is no array.
    static const nlohmann::json* PageItems(const nlohmann::json& reply);
    // One page applied: a cancelled item without "recurringEventId" is a deleted event, which leaves the
    // items and joins cancelled; any other item is stored under its id. InvalidDataException for an item
    // without id.
    static Page Apply(const nlohmann::json& reply, Items& items, std::set<std::string>& cancelled);
    // The exceptions of the deleted events removed.
    static void DropExceptions(Items& items, const std::set<std::string>& cancelled);
    // One entry per event in ordinal order of ids: single events, recurring masters with their
    // exceptions, and occurrences whose master is not among the items. eventUrl gives an event's URL.
    static std::vector<DavEntry> Entries(const Items& items, const std::function<std::string(std::string_view)>& eventUrl,
                                         std::stop_token stop);
};

}  // namespace tarnwick
