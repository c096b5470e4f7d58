#include "calendar/DavJson.h"

#include "calendar/AvailabilityCopy.h"

namespace tarnwick::DavJson {
namespace {

using nlohmann::ordered_json;

ordered_json OptionalTime(const std::optional<DateTime>& time) {
    return time ? ordered_json(time->IsoWithZone()) : ordered_json();
}

// Texts kept from servers may hold malformed UTF-8; they are written with the replacement character,
// always the same way.
std::string Dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json Parse(std::string_view text) {
    try {
        return ordered_json::parse(text);
    } catch (const ordered_json::exception&) {
        throw FormatException();
    }
}

const ordered_json* Member(const ordered_json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> ReadText(const ordered_json& object, const char* name) {
    const ordered_json* value = Member(object, name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) throw FormatException();
    return value->get<std::string>();
}

std::optional<DateTime> ReadTime(const ordered_json& object, const char* name) {
    const auto text = ReadText(object, name);
    if (!text) return std::nullopt;
    auto value = DateTime::ParseIso(*text, DateKind::Unspecified);
    if (!value) throw FormatException();
    return value;
}

bool ReadFlag(const ordered_json& object, const char* name) {
    const ordered_json* value = Member(object, name);
    if (value == nullptr) return false;
    if (!value->is_boolean()) throw FormatException();
    return value->get<bool>();
}

ContactCard CardFromJson(const ordered_json& value) {
    try {
        return ContactCard::FromJson(value);
    } catch (const InvalidDataException&) {
        throw FormatException();
    }
}

ordered_json FolderJson(const MicrosoftContactFolder& folder) {
    return ordered_json{{"Id", folder.Id}, {"Name", folder.Name}};
}

MicrosoftContactFolder FolderFromJson(const ordered_json& value) {
    if (!value.is_object()) throw FormatException();
    return {ReadText(value, "Id").value_or(""), ReadText(value, "Name").value_or("")};
}

}  // namespace

ordered_json EntryJson(const DavEntry& entry) {
    ordered_json out{{"Title", entry.Title},
                     {"Detail", entry.Detail},
                     {"Start", OptionalTime(entry.Start)},
                     {"End", OptionalTime(entry.End)},
                     {"AllDay", entry.AllDay},
                     {"Contact", entry.Contact ? entry.Contact->ToJson() : ordered_json()},
                     {"Event", entry.Event ? AvailabilityJson::FileJson(*entry.Event) : ordered_json()}};
    if (entry.GraphContactId) out["GraphContactId"] = *entry.GraphContactId;
    if (entry.GraphFolder) out["GraphFolder"] = FolderJson(*entry.GraphFolder);
    return out;
}

DavEntry EntryFromJson(const ordered_json& value) {
    if (!value.is_object()) throw FormatException();
    DavEntry entry;
    entry.Title = ReadText(value, "Title").value_or("");
    entry.Detail = ReadText(value, "Detail").value_or("");
    entry.Start = ReadTime(value, "Start");
    entry.End = ReadTime(value, "End");
    entry.AllDay = ReadFlag(value, "AllDay");
    if (const ordered_json* card = Member(value, "Contact")) entry.Contact = CardFromJson(*card);
    if (const ordered_json* file = Member(value, "Event")) entry.Event = AvailabilityJson::FileFromJson(*file);
    entry.GraphContactId = ReadText(value, "GraphContactId");
    if (const ordered_json* folder = Member(value, "GraphFolder")) entry.GraphFolder = FolderFromJson(*folder);
    return entry;
}

std::string Write(const std::vector<DavEntry>& entries) {
    ordered_json list = ordered_json::array();
    for (const DavEntry& entry : entries) list.push_back(EntryJson(entry));
    return Dump(list);
}

std::string Write(const DavEntry& entry) { return Dump(EntryJson(entry)); }

std::string Write(const ContactCard& card) { return Dump(card.ToJson()); }

std::string WriteStrings(const std::vector<std::string>& strings) { return Dump(ordered_json(strings)); }

std::vector<DavEntry> ReadEntries(std::string_view text) {
    const ordered_json list = Parse(text);
    if (list.is_null()) return {};
    if (!list.is_array()) throw FormatException();
    std::vector<DavEntry> entries;
    entries.reserve(list.size());
    for (const ordered_json& item : list) entries.push_back(EntryFromJson(item));
    return entries;
}

DavEntry ReadEntry(std::string_view text) { return EntryFromJson(Parse(text)); }

ContactCard ReadCard(std::string_view text) { return CardFromJson(Parse(text)); }

std::vector<std::string> ReadStrings(std::string_view text) {
    const ordered_json list = Parse(text);
    if (list.is_null()) return {};
    if (!list.is_array()) throw FormatException();
    std::vector<std::string> strings;
    for (const ordered_json& item : list) {
        if (!item.is_string()) throw FormatException();
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

}  // namespace tarnwick::DavJson
