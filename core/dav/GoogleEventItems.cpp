/*
 * Keeps a calendar's raw event items up to date from listing replies and turns them into entries.
 * Apply handles one page, changing the caller's items and collecting deleted event ids;
 * DropExceptions then uses those ids, and belongs after the last page because an exception may
 * arrive on a later page than its master's deletion. Entries reads the finished map.
 */
#include "dav/GoogleEventItems.h"

#include "base/Errors.h"
#include "calendar/CalendarFile.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

bool IsCancelled(const nlohmann::json& item) { return GoogleEventItems::Text(item, "status") == "cancelled"; }

}  // namespace

std::string GoogleEventItems::Text(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return {};
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

const nlohmann::json* GoogleEventItems::PageItems(const nlohmann::json& reply) {
    if (!reply.is_object()) throw JsonException();
    const auto found = reply.find("items");
    // A page without "items" is an empty page: under fields= Google may leave out an empty array, and
    // refusing it would fail every unchanged incremental read.
    if (found == reply.end()) return nullptr;
    if (!found->is_array()) throw JsonException();
    return &*found;
}

GoogleEventItems::Page GoogleEventItems::Apply(const nlohmann::json& reply, Items& items,
                                               std::set<std::string>& cancelled) {
    Page page;
    if (const nlohmann::json* list = PageItems(reply)) {
        for (const nlohmann::json& item : *list) {
            const std::string id = Text(item, "id");
            // Thrown mid-page, this leaves the items before it already applied to the caller's
            // map.
            if (id.empty()) throw InvalidDataException();
            page.Changed = true;
            // A cancelled item that names a master is one cancelled occurrence. It is stored, so
            // that Entries can hand it to the master.
            if (IsCancelled(item) && Text(item, "recurringEventId").empty()) {
                items.erase(id);
                cancelled.insert(id);
            } else {
                items.insert_or_assign(id, item);
            }
        }
    }
    page.NextPageToken = Text(reply, "nextPageToken");
    page.NextSyncToken = Text(reply, "nextSyncToken");
    return page;
}

void GoogleEventItems::DropExceptions(Items& items, const std::set<std::string>& cancelled) {
    // Ordinary events read as "" here and stay, because Apply never lets an empty id into
    // cancelled.
    std::erase_if(items, [&](const auto& pair) { return cancelled.contains(Text(pair.second, "recurringEventId")); });
}

std::vector<DavEntry> GoogleEventItems::Entries(const Items& items,
                                                const std::function<std::string(std::string_view)>& eventUrl,
                                                std::stop_token stop) {
    std::map<std::string, std::vector<nlohmann::json>> exceptions;
    // Events without a master gather under "", a key not looked up below, as ids stored by Apply
    // are not empty.
    for (const auto& [id, item] : items) exceptions[Text(item, "recurringEventId")].push_back(item);
    static const std::vector<nlohmann::json> none;
    std::vector<DavEntry> entries;
    for (const auto& [id, item] : items) {
        // With master "m" present, an exception of "m" gets no entry of its own and reaches
        // FromGoogle through exceptions["m"]; without "m" it becomes an entry itself.
        if (IsCancelled(item) || items.contains(Text(item, "recurringEventId"))) continue;
        ThrowIfCancelled(stop);
        const auto own = exceptions.find(id);
        entries.push_back(
            CalendarFile::FromGoogle(item, own != exceptions.end() ? own->second : none, eventUrl(id)).Master());
    }
    return entries;
}

}  // namespace tarnwick
