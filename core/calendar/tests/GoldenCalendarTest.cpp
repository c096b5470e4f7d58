// Calendars written by other programs, one golden case per pair of files in golden/: NAME.ics, and
// NAME.txt with what importing it gives. The .txt starts with the machine's zone and the window,
//   zone: Europe/Paris
//   window: 2020-04-01 2020-05-01
// then holds the import's outcome: a count line and, per file, the zones it keeps and its
// occurrences in the window (local times), or the sentence the import fails with. Adding a case
// means adding two files.
#include <gtest/gtest.h>

#include <sstream>

#include "base/Errors.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/Patterns.h"
#include "calendar/tests/CalendarTesting.h"
#include "contacts/tests/GoldenCases.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

std::string Two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}
std::string Day(DateTime t) {
    return std::to_string(t.Year()) + "-" + Two(t.Month()) + "-" + Two(t.Day());
}
std::string Clock(DateTime t) {
    return Two(t.Hour()) + ":" + Two(t.Minute());
}

// "2020-04-02 all day Title", "2020-04-02..2020-04-03 all day Title", "2016-12-05 09:00-10:00 Title",
// or "2016-12-05 23:00-2016-12-06 01:00 Title" for a timed occurrence across midnight.
std::string Occurrence(const DavEntry& e) {
    std::string line = Day(*e.Start);
    if (e.AllDay) {
        const DateTime last = e.End->AddDays(-1);
        if (last.DayNumber() > e.Start->DayNumber()) line += ".." + Day(last);
        line += " all day";
    } else {
        line += " " + Clock(*e.Start) + "-";
        if (e.End->DayNumber() != e.Start->DayNumber()) line += Day(*e.End) + " ";
        line += Clock(*e.End);
    }
    return line + " " + e.Title;
}

std::optional<DateTime> ParseDay(std::string_view text) {
    if (text.size() != 10) return std::nullopt;
    std::string basic;
    for (char c : text)
        if (c != '-') basic += c;
    auto day = DateTime::ParseBasic(basic);
    if (!day) return std::nullopt;
    return day->WithKind(DateKind::Local);
}

struct Golden {
    std::string zone = "Europe/Paris";
    DateTime from, to;
    std::string expected;  // the lines after the header
};

Golden ReadExpected(const std::string& text) {
    Golden g;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("zone: ", 0) == 0) {
            g.zone = line.substr(6);
        } else if (line.rfind("window: ", 0) == 0) {
            const auto from = ParseDay(line.substr(8, 10));
            const auto to = ParseDay(line.substr(19, 10));
            if (!from || !to) ADD_FAILURE() << "bad window line: " << line;
            if (from && to) g.from = *from, g.to = *to;
        } else {
            g.expected += line + "\n";
        }
    }
    return g;
}

std::string Zones(const CalendarFile& file) {
    std::string zones;
    for (const auto& block : CalendarFile::Blocks(CalendarFile::Lines(file.Raw()), "VTIMEZONE"))
        zones += (zones.empty() ? "" : ", ") + CalendarFile::Prop(block, "TZID");
    return zones.empty() ? "none" : zones;
}

std::string Render(const std::string& ics, const Golden& g) {
    CalendarFile::ImportResult result;
    try {
        result = CalendarFile::Import(ics);
    } catch (const Exception& e) {
        return "import fails: " + e.Message() + "\n";
    }
    std::string out = "import: " + std::to_string(result.files.size()) + " files, " +
                      std::to_string(result.converted) + " converted, " + std::to_string(result.cancelled) +
                      " cancelled\n";
    for (std::size_t i = 0; i < result.files.size(); ++i) {
        const CalendarFile& file = result.files[i];
        // What we write must read back whole through libical as it stands (its own zone handling).
        EXPECT_TRUE(ParsesCleanly(file.Raw()));
        // And come back from a backup: our own form, one series of one UID.
        EXPECT_NO_THROW(file.ValidateForRestore(file.Id()));
        EXPECT_FALSE(Patterns::Matches(file.Raw(), "(?im)^(?:BEGIN|END):(?:VEVENT|VTIMEZONE)[ \t]+\r?$"));
        out += "file " + std::to_string(i + 1) + " zones: " + Zones(file) + "\n";
        for (const DavEntry& e : file.Between(g.from, g.to)) out += "  " + Occurrence(e) + "\n";
    }
    return out;
}

TEST(GoldenCalendars, ImportAndOccurrences) {
    for (const auto& c : GoldenCases("core/calendar/tests/golden", ".ics")) {
        SCOPED_TRACE(c.name);
        const Golden g = ReadExpected(c.expected);
        LocalZone zone(g.zone);
        EXPECT_EQ(Render(c.input, g), g.expected);
    }
}

}  // namespace
}  // namespace tarnwick
