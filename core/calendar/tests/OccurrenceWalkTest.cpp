// The merged walk of a series: DTSTART, rules and RDATEs, less EXDATEs, with overrides at their own
// start. One row per case: the event text and the starts it must give in the first week of March.
#include <gtest/gtest.h>

#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

std::string Starts(const std::string& events) {
    const CalendarFile file(Crlf("BEGIN:VCALENDAR\nVERSION:2.0\n" + events + "END:VCALENDAR\n"));
    std::string out;
    for (const DavEntry& e : file.Between(At(2024, 3, 1), At(2024, 3, 8))) {
        if (!out.empty()) out += ' ';
        out += std::to_string(e.Start->Day()) + (e.AllDay ? "" : "@" + std::to_string(e.Start->Hour())) +
               (e.Title == "Sans titre" ? "" : e.Title);
    }
    return out;
}

const std::string kDaily =
    "BEGIN:VEVENT\nUID:s\nDTSTART:20240301T100000\nDTEND:20240301T110000\nRRULE:FREQ=DAILY;COUNT=5\n";

TEST(OccurrenceWalk, MergesRulesDatesExceptionsAndOverrides) {
    struct Case {
        std::string events;
        std::string starts;
    } cases[] = {
        {kDaily + "END:VEVENT\n", "1@10 2@10 3@10 4@10 5@10"},
        // An RDATE on a rule date counts once; one off the rule adds an occurrence.
        {kDaily + "RDATE:20240302T100000,20240307T080000\nEND:VEVENT\n", "1@10 2@10 3@10 4@10 5@10 7@8"},
        // EXDATE removes DTSTART itself.
        {kDaily + "EXDATE:20240301T100000\nEND:VEVENT\n", "2@10 3@10 4@10 5@10"},
        // Two rules give their union, in order.
        {kDaily + "RRULE:FREQ=DAILY;INTERVAL=2;BYHOUR=7;COUNT=3\nEND:VEVENT\n",
         "1@10 2@10 3@7 3@10 4@10 5@7 5@10 7@7"},
        // The third occurrence moved before the second, and the first one replaced in place.
        {kDaily + "END:VEVENT\nBEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240303T100000\nDTSTART:20240302T060000\n"
                  "DTEND:20240302T070000\nSUMMARY:M\nEND:VEVENT\nBEGIN:VEVENT\nUID:s\nRECURRENCE-ID:"
                  "20240301T100000\n"
                  "DTSTART:20240301T100000\nDTEND:20240301T110000\nSUMMARY:F\nEND:VEVENT\n",
         "1@10F 2@6M 2@10 4@10 5@10"},
        // A cancelled override removes its occurrence; an override of an RDATE replaces it.
        {kDaily + "RDATE:20240307T080000\nEND:VEVENT\nBEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240304T100000\n"
                  "DTSTART:20240304T100000\nSTATUS:CANCELLED\nEND:VEVENT\nBEGIN:VEVENT\nUID:s\n"
                  "RECURRENCE-ID:20240307T080000\nDTSTART:20240306T200000\nSUMMARY:R\nEND:VEVENT\n",
         "1@10 2@10 3@10 5@10 6@20R"},
        // Dates only: an EXDATE date and an RDATE period.
        {"BEGIN:VEVENT\nUID:d\nDTSTART;VALUE=DATE:20240301\nRRULE:FREQ=DAILY;UNTIL=20240303\n"
         "EXDATE;VALUE=DATE:20240302\nEND:VEVENT\nBEGIN:VEVENT\nUID:p\nDTSTART:20240229T090000\n"
         "RDATE;VALUE=PERIOD:20240305T090000/20240305T100000\nEND:VEVENT\n",
         "1 3 5@9"},
        // An override whose series is missing still occurs once.
        {"BEGIN:VEVENT\nUID:o\nRECURRENCE-ID:20240306T090000\nDTSTART:20240306T120000\nSUMMARY:O\nEND:"
         "VEVENT\n",
         "6@12O"},
    };
    for (const auto& c : cases) EXPECT_EQ(Starts(c.events), c.starts) << c.events;
}

}  // namespace
}  // namespace tarnwick
