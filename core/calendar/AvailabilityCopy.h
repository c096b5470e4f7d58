#pragma once
// The record of one busy-time copy (which block was written for which slot), and the JSON form in
// which the store keeps a rule's list of copies. Member names and their order are the stored
// format: compact text, the same value always gives the same text.
#include <string>
#include <string_view>
#include <vector>

#include "calendar/CalendarFile.h"

namespace tarnwick {

struct AvailabilityCopy {
    CalendarFile::BusySlot Slot;
    CalendarFile File;

    friend bool operator==(const AvailabilityCopy&, const AvailabilityCopy&) = default;
};

namespace AvailabilityJson {

std::string Write(const std::vector<AvailabilityCopy>& copies);
// FormatException for text that is not such a list; InvalidDataException for a JSON null.
std::vector<AvailabilityCopy> Read(std::string_view text);

// The cached-entry form of a calendar file ("Raw", "Url", "ETag", "Repeats", Graph ids).
nlohmann::ordered_json FileJson(const CalendarFile& file);
CalendarFile FileFromJson(const nlohmann::json& value);
CalendarFile FileFromJson(const nlohmann::ordered_json& value);

}  // namespace AvailabilityJson
}  // namespace tarnwick
