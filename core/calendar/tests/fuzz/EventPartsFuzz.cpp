// libFuzzer target over the event component reader, which takes an event's raw text as a device or a
// server wrote it. It never throws. When it reads the text: the header opens the calendar, the master
// has its UID and start, every override sits under its own RECURRENCE-ID line and has no rule, and the
// same text with LF line ends reads the same. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/EventParts.h"
#include "support/FuzzChecks.h"
#include "text/LineEnds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line names the UID; the rest is the event's text.
    const std::size_t end = input.find('\n');
    if (end == std::string_view::npos) return 0;
    const std::string_view uid = input.substr(0, end);
    const std::string_view text = input.substr(end + 1);
    const std::optional<EventParts> parts = EventParts::Read(text, uid);
    if (!parts) return 0;
    Require(parts->Header.starts_with("BEGIN:VCALENDAR"), "a header that does not open the calendar");
    Require(parts->Master.Properties.at("UID") == "UID:" + std::string(uid), "a master of another UID");
    Require(parts->Master.Properties.contains("DTSTART"), "a master without start");
    Require(parts->Master.Raw.starts_with("BEGIN:VEVENT\r\n") && parts->Master.Raw.ends_with("\r\nEND:VEVENT"),
            "a master that is not a whole component");
    for (const auto& [key, component] : parts->Overrides) {
        Require(component.Properties.at("RECURRENCE-ID") == key, "an override under another line");
        Require(!component.Properties.contains("RRULE"), "an override with a rule");
    }
    Require(EventParts::Read(NormaliseLineEnds(text), uid) == parts, "LF line ends read otherwise");
    return 0;
}
