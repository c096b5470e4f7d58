#include "calendar/AvailabilityCopy.h"

namespace tarnwick::AvailabilityJson {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json OptionalText(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json();
}

template <class Json>
std::optional<std::string> ReadText(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw FormatException();
    return it->template get<std::string>();
}

DateTime ReadUtc(const json& object, const char* name) {
    auto text = ReadText(object, name);
    auto value = text ? DateTime::ParseIso(*text, DateKind::Unspecified) : std::nullopt;
    if (!value) throw FormatException();
    return value->Kind() == DateKind::Local ? value->ToUtc() : *value;
}

const json& Object(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_object()) throw FormatException();
    return *it;
}

}  // namespace

ordered_json FileJson(const CalendarFile& file) {
    ordered_json out{{"Raw", file.Raw()},
                     {"Url", OptionalText(file.Url())},
                     {"ETag", OptionalText(file.ETag())},
                     {"Repeats", file.Repeats()}};
    if (file.GraphEventId()) out["GraphEventId"] = *file.GraphEventId();
    if (file.GraphSeriesId()) out["GraphSeriesId"] = *file.GraphSeriesId();
    return out;
}

template <class Json>
CalendarFile ReadFile(const Json& value) {
    if (!value.is_object()) throw FormatException();
    return CalendarFile(ReadText(value, "Raw").value_or(""), ReadText(value, "Url"), ReadText(value, "ETag"))
        .WithGraphIds(ReadText(value, "GraphEventId"), ReadText(value, "GraphSeriesId"));
}

CalendarFile FileFromJson(const json& value) { return ReadFile(value); }
CalendarFile FileFromJson(const ordered_json& value) { return ReadFile(value); }

std::string Write(const std::vector<AvailabilityCopy>& copies) {
    ordered_json list = ordered_json::array();
    for (const auto& copy : copies) {
        const auto& slot = copy.Slot;
        list.push_back({{"Slot",
                         {{"From", slot.From.ToUtc().IsoWithZone()},
                          {"To", slot.To.ToUtc().IsoWithZone()},
                          {"Title", OptionalText(slot.Title)},
                          {"Place", OptionalText(slot.Place)}}},
                        {"File", FileJson(copy.File)}});
    }
    return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<AvailabilityCopy> Read(std::string_view text) {
    json list;
    try {
        list = json::parse(text);
    } catch (const json::exception&) {
        throw FormatException();
    }
    if (list.is_null()) throw InvalidDataException();
    if (!list.is_array()) throw FormatException();
    std::vector<AvailabilityCopy> copies;
    for (const json& item : list) {
        if (!item.is_object()) throw FormatException();
        const json& slot = Object(item, "Slot");
        copies.push_back(
            {{ReadUtc(slot, "From"), ReadUtc(slot, "To"), ReadText(slot, "Title"), ReadText(slot, "Place")},
             FileFromJson(Object(item, "File"))});
    }
    return copies;
}

}  // namespace tarnwick::AvailabilityJson
