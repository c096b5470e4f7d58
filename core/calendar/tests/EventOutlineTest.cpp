#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "calendar/CalendarFile.h"
#include "calendar/CalendarIndex.h"
#include "calendar/EventOutline.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

// One calendar around the event lines, with the line ends given.
std::string Calendar(const std::string& event, const std::string& end = "\r\n", const std::string& around = "") {
    std::string text = "BEGIN:VCALENDAR" + end + "VERSION:2.0" + end + "PRODID:-//Test//Outline//EN" + end +
                       around + "BEGIN:VEVENT" + end + "UID:outline@test" + end + "DTSTAMP:20250101T000000Z" + end;
    for (std::size_t at = 0; at < event.size();) {
        const std::size_t stop = event.find('\n', at);
        text += event.substr(at, stop - at) + end;
        at = stop == std::string::npos ? event.size() : stop + 1;
    }
    return text + "END:VEVENT" + end + "END:VCALENDAR" + end;
}

const std::string kParisZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "DTSTART:19810329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19961027T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// The scan's answer for each file: whether it is simple (none: it could not tell) and whether it
// reads the master entry itself; where it does, the entry is libical's to the letter.
TEST(EventOutlineTest, ReadsPlainEventsAsLibicalDoesAndLeavesTheRestToIt) {
    LocalZone zone("Europe/Paris");
    struct Case {
        const char* name;
        std::string text;
        std::optional<bool> simple;
        bool read;
    } cases[] = {
        {"floating", Calendar("SUMMARY:Réunion\nLOCATION:Salle 4\nDTSTART:20250603T100000\nDTEND:20250603T110000"),
         true, true},
        {"utc", Calendar("SUMMARY:Appel\nDTSTART:20250603T080000Z\nDTEND:20250603T083000Z"), true, true},
        {"system zone with its block", Calendar("SUMMARY:Zoné\nDTSTART;TZID=Europe/Paris:20250603T100000\n"
                                                "DTEND;TZID=Europe/Paris:20250603T103000", "\r\n", kParisZone),
         true, true},
        {"zone block written in small letters",
         Calendar("DTSTART;TZID=Europe/Paris:20250603T100000", "\r\n",
                  "begin:vtimezone\r\nTZID:Europe/Paris\r\nend:vtimezone \r\n"),
         true, true},
        {"all day", Calendar("SUMMARY:Congé\nDTSTART;VALUE=DATE:20250603\nDTEND;VALUE=DATE:20250605"), true, true},
        {"no end", Calendar("DTSTART:20250603T100000"), true, true},
        {"end before start", Calendar("DTSTART:20250603T100000\nDTEND:20250603T090000"), true, true},
        {"empty title", Calendar("SUMMARY:\nDTSTART:20250603T100000"), true, true},
        {"folded title", Calendar("SUMMARY:Une réunion dont le titre est assez long pour qu'on le plie en d\n"
                                  " eux lignes\nDTSTART:20250603T100000"),
         true, true},
        {"commas, semicolons and a quoted parameter",
         Calendar("SUMMARY;ALTREP=\"https://x.example/a:b\":Point; budget, équipe\nDTSTART:20250603T100000"), true,
         true},
        {"invalid UTF-8 title", Calendar("SUMMARY:caf\xE9\nDTSTART:20250603T100000"), true, true},
        {"an alarm inside", Calendar("DTSTART:20250603T100000\nBEGIN:VALARM\nTRIGGER:-PT15M\nACTION:DISPLAY\n"
                                     "DESCRIPTION:Rappel\nEND:VALARM"),
         true, true},
        {"CR line ends", Calendar("SUMMARY:Mac\nDTSTART:20250603T100000", "\r"), true, true},
        {"LF line ends", Calendar("SUMMARY:Unix\nDTSTART:20250603T100000", "\n"), true, true},
        {"duration", Calendar("DTSTART:20250603T100000\nDURATION:PT2H"), true, false},
        {"common escapes", Calendar("SUMMARY:Point\\, budget\\; suite\\nà voir\\N\\\\fin\n"
                                    "LOCATION:Salle 4\\, deuxième étage\nDTSTART:20250603T100000"),
         true, true},
        {"escaped tab", Calendar("SUMMARY:Point\\tbudget\nDTSTART:20250603T100000"), true, false},
        {"blanks around a title", Calendar("SUMMARY: Point budget \nDTSTART:20250603T100000"), true, false},
        {"tab after a place", Calendar("LOCATION:Salle 4\t\nDTSTART:20250603T100000"), true, false},
        {"blank after an escape", Calendar("SUMMARY:Point\\n \nDTSTART:20250603T100000"), true, false},
        {"blanks inside a title", Calendar("SUMMARY:Point  budget\nDTSTART:20250603T100000"), true, true},
        {"backslash at the end", Calendar("LOCATION:Salle\\\nDTSTART:20250603T100000"), true, false},
        {"escaped quote", Calendar("SUMMARY:\\\"Point\\\"\nDTSTART:20250603T100000"), true, false},
        {"zone the system does not know", Calendar("DTSTART;TZID=Bureau:20250603T100000"), true, false},
        {"date without VALUE=DATE", Calendar("DTSTART:20250603"), true, false},
        {"day that does not exist", Calendar("DTSTART:20250231T100000"), true, false},
        {"no start", Calendar("SUMMARY:Sans début"), true, false},
        {"second event", Calendar("DTSTART:20250603T100000\nEND:VEVENT\nBEGIN:VEVENT\nUID:b\n"
                                  "DTSTART:20250604T100000"),
         true, false},
        {"a task beside it", Calendar("DTSTART:20250603T100000", "\r\n", "BEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\n"),
         true, false},
        {"frame in small letters", "begin:vcalendar\r\nbegin:vevent\r\nUID:x\r\nDTSTART:20250603T100000\r\n"
                                   "end:vevent\r\nend:vcalendar\r\n",
         true, false},
        {"daily", Calendar("DTSTART:20250603T100000\nRRULE:FREQ=DAILY"), false, false},
        {"extra dates", Calendar("DTSTART:20250603T100000\nrdate:20250605T100000"), false, false},
        {"excluded date", Calendar("DTSTART:20250603T100000\nEXDATE;TZID=Europe/Paris:20250605T100000"), false, false},
        {"moved occurrence", Calendar("DTSTART:20250603T100000\nRECURRENCE-ID:20250603T100000"), false, false},
        {"cancelled", Calendar("DTSTART:20250603T100000\nSTATUS:CANCELLED"), false, false},
        {"cancelled with a parameter", Calendar("DTSTART:20250603T100000\nSTATUS;X-A=1:cancelled"), false, false},
        {"rule line that is no property", Calendar("DTSTART:20250603T100000\nRRULE;FREQ:DAILY"), false, false},
        {"rule folded in its name", Calendar("DTSTART:20250603T100000\nRRU\n LE:FREQ=DAILY"), false, false},
        {"rules of the zone block only",
         Calendar("DTSTART;TZID=Europe/Paris:20250603T100000", "\r\n", kParisZone), true, true},
        {"unclosed zone block", Calendar("DTSTART:20250603T100000", "\r\n", "BEGIN:VTIMEZONE\r\nTZID:X\r\n"),
         std::nullopt, false},
        {"next line in an event line", Calendar("SUMMARY:a\xC2\x85RRULE:FREQ=DAILY\nDTSTART:20250603T100000"),
         std::nullopt, false},
        {"NUL byte", Calendar(std::string("SUMMARY:a\0b\nDTSTART:20250603T100000", 38)), std::nullopt, false},
    };
    for (const auto& c : cases) {
        const CalendarFile file(c.text);
        const EventOutline outline = EventOutline::Read(file);
        EXPECT_EQ(outline.Simple, c.simple) << c.name;
        EXPECT_EQ(outline.Master.has_value(), c.read) << c.name;
        if (outline.Master) {
            EXPECT_EQ(*outline.Master, file.Master()) << c.name;
        }
        // Never simpler than the file's own rule lines say.
        if (outline.Simple.value_or(false)) {
            EXPECT_TRUE(CalendarIndex::IsSimple(file)) << c.name;
        }
    }
}

// The line check reads eight bytes at a time: a character libical would read otherwise stops the scan
// wherever it stands in the line, and the letters beside it (accents, tabs, spaces) do not.
TEST(EventOutlineTest, UnusualCharactersStopTheScanAnywhereInALine) {
    LocalZone zone("Europe/Paris");
    const struct {
        std::string text;
        bool stops;
    } characters[] = {
        {std::string(1, '\0'), true}, {"\x01", true},          {"\x1F", true},         {"\x7F", true},
        {"\xC2\x85", true},            {"\xE2\x80\xA8", true}, {"\xE2\x80\xA9", true}, {"\t", false},
        {" ", false},                  {"\x7E", false},         {"é", false},           {"\xE2\x80\xA6", false},
    };
    for (const auto& c : characters)
        for (std::size_t at = 0; at < 20; ++at) {
            const std::string title = std::string(at, 'a') + c.text + std::string(19 - at, 'b');
            const CalendarFile file(Calendar("SUMMARY:" + title + "\nDTSTART:20250603T100000"));
            const EventOutline outline = EventOutline::Read(file);
            EXPECT_EQ(outline.Simple.has_value(), !c.stops) << at << " " << c.text;
            if (outline.Master) {
                EXPECT_EQ(*outline.Master, file.Master()) << at;
            }
        }
}

// Real files of other programs: an exported Thunderbird event with its zone, and a series.
TEST(EventOutlineTest, ReadsRealFilesOfOtherPrograms) {
    LocalZone zone("Europe/Paris");
    const CalendarFile zoned(Fixture("thunderbird-zoned.ics"));
    const EventOutline outline = EventOutline::Read(zoned);
    EXPECT_EQ(outline.Simple, true);
    ASSERT_TRUE(outline.Master);
    EXPECT_EQ(*outline.Master, zoned.Master());
    const CalendarFile weekly(Fixture("outlook-weekly.ics"));
    EXPECT_EQ(EventOutline::Read(weekly).Simple, false);
    EXPECT_FALSE(EventOutline::Read(weekly).Master);
}

}  // namespace
}  // namespace tarnwick
