// The merged walk of a series: DTSTART, rules and RDATEs, less EXDATEs and EXRULEs, with overrides at
// their own start; finite rules with known answers; rules below a day limited by BY parts.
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

// One row per case: the event text and the starts it must give in the first week of March 2024.
TEST(OccurrenceWalk, MergesRulesDatesExceptionsAndOverrides) {
    LocalZone zone("UTC");
    struct Case {
        std::string events;
        std::string starts;
    } cases[] = {
        {kDaily + "END:VEVENT\n", "1@10 2@10 3@10 4@10 5@10"},
        // An RDATE on a rule date counts once; one off the rule adds an occurrence.
        {kDaily + "RDATE:20240302T100000,20240307T080000\nEND:VEVENT\n", "1@10 2@10 3@10 4@10 5@10 7@8"},
        // EXDATE removes DTSTART itself.
        {kDaily + "EXDATE:20240301T100000\nEND:VEVENT\n", "2@10 3@10 4@10 5@10"},
        // Two rules give their union, in order; DTSTART is the first of each COUNT, also of the rule
        // that does not give it.
        {kDaily + "RRULE:FREQ=DAILY;INTERVAL=2;BYHOUR=7;COUNT=3\nEND:VEVENT\n",
         "1@10 2@10 3@7 3@10 4@10 5@7 5@10"},
        // COUNT=1 is DTSTART alone; a window that opens at an occurrence's start holds it.
        {"BEGIN:VEVENT\nUID:c\nDTSTART:20240301T000000\nRRULE:FREQ=DAILY;COUNT=1\nEND:VEVENT\n", "1@0"},
        // DTSTART off its rule (a Friday for Mondays and Wednesdays) occurs, and is the first of two.
        {"BEGIN:VEVENT\nUID:w\nDTSTART:20240301T090000\nRRULE:FREQ=WEEKLY;COUNT=2;BYDAY=MO,WE\nEND:VEVENT\n",
         "1@9 4@9"},
        // The same start with UNTIL: DTSTART, then the rule's dates up to UNTIL.
        {"BEGIN:VEVENT\nUID:u\nDTSTART:20240301T090000\nRRULE:FREQ=WEEKLY;UNTIL=20240304T090000;BYDAY=MO,WE\n"
         "END:VEVENT\n",
         "1@9 4@9"},
        // Only RDATEs: DTSTART and each date, the earliest too, whatever their order in the text.
        {"BEGIN:VEVENT\nUID:r\nDTSTART:20240301T090000\nRDATE:20240305T090000,20240302T090000\nEND:VEVENT\n",
         "1@9 2@9 5@9"},
        // An RDATE with a TZID is read in the file's own VTIMEZONE (UTC+3 here), not as floating time.
        {"BEGIN:VTIMEZONE\nTZID:Bureau\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0300\n"
         "TZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\nBEGIN:VEVENT\nUID:z\nDTSTART:20240301T090000\n"
         "RDATE;TZID=Bureau:20240306T120000\nEND:VEVENT\n",
         "1@9 6@9"},
        // EXRULE (deprecated, still written by older clients) takes its dates out, DTSTART included.
        {kDaily + "EXRULE:FREQ=DAILY;INTERVAL=2\nEND:VEVENT\n", "2@10 4@10"},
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

TEST(OccurrenceWalk, RdatePeriodsEndAtTheirOwnEnd) {
    const CalendarFile file(Crlf(
        "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:p\nDTSTART:20240301T090000\nDTEND:20240301T100000\n"
        "RDATE;VALUE=PERIOD:20240305T090000/20240305T120000,20240306T090000/"
        "PT3H\nEND:VEVENT\nEND:VCALENDAR\n"));
    std::vector<int> ends;
    for (const DavEntry& e : file.Between(At(2024, 3, 1), At(2024, 3, 8))) ends.push_back(e.End->Hour());
    EXPECT_EQ(ends, (std::vector<int>{10, 12, 12}));
}

// The finite rules of RFC 5545's examples (section 3.8.5.3), in New York time as written there: how
// many occurrences each has and when the last one starts.
TEST(OccurrenceWalk, FiniteRulesOfTheRfcExamples) {
    LocalZone zone("America/New_York");
    struct Case {
        const char* start;
        const char* rule;
        std::size_t count;
        const char* last;
    } cases[] = {
        {"19970902T090000", "FREQ=DAILY;COUNT=10", 10, "19970911T090000"},
        {"19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000Z", 113, "19971223T090000"},
        {"19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5", 5, "19971012T090000"},
        {"19980101T090000", "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA", 93,
         "20000131T090000"},
        {"19980101T090000", "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1", 93, "20000131T090000"},
        {"19970902T090000", "FREQ=WEEKLY;COUNT=10", 10, "19971104T090000"},
        {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971224T000000Z", 17, "19971223T090000"},
        {"19970902T090000", "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH", 10, "19971002T090000"},
        {"19970902T090000", "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH", 10, "19971002T090000"},
        {"19970901T090000", "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR", 25,
         "19971222T090000"},
        {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH", 8, "19971016T090000"},
        {"19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR", 10, "19980605T090000"},
        {"19970905T090000", "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR", 4, "19971205T090000"},
        {"19970907T090000", "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU", 10, "19980531T090000"},
        {"19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO", 6, "19980216T090000"},
        {"19970902T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15", 10, "19980115T090000"},
        {"19970930T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1", 10, "19980201T090000"},
        {"19970910T090000", "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15", 10,
         "19990313T090000"},
        {"19970610T090000", "FREQ=YEARLY;COUNT=10;BYMONTH=6,7", 10, "20010710T090000"},
        {"19970310T090000", "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3", 10, "20030310T090000"},
        {"19970101T090000", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200", 10, "20060101T090000"},
        {"19970904T090000", "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3", 3, "19971106T090000"},
        // The example's dates end at 17:00 New York time, which is 21:00Z.
        {"19970902T090000", "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T210000Z", 3, "19970902T150000"},
        {"19970902T090000", "FREQ=MINUTELY;INTERVAL=15;COUNT=6", 6, "19970902T101500"},
        {"19970902T090000", "FREQ=MINUTELY;INTERVAL=90;COUNT=4", 4, "19970902T133000"},
        {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", 4, "19970824T090000"},
        {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", 4, "19970831T090000"},
        {"20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5", 5, "20070330T090000"},
    };
    for (const auto& c : cases) {
        const CalendarFile file(Crlf(std::string("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:rfc\n"
                                                 "DTSTART;TZID=America/New_York:") +
                                     c.start + "\nRRULE:" + c.rule + "\nEND:VEVENT\nEND:VCALENDAR\n"));
        const auto all = file.Between(At(1997, 1, 1), At(2010, 1, 1)).ToVector();
        EXPECT_EQ(all.size(), c.count) << c.rule;
        ASSERT_FALSE(all.empty()) << c.rule;
        EXPECT_EQ(all.front().Start->Basic(), c.start) << c.rule;
        EXPECT_EQ(all.back().Start->Basic(), c.last) << c.rule;
    }
}

// Rules below a day limited by BY parts expand within the window; COUNT is counted from DTSTART
// without walking the dates before the window.
TEST(OccurrenceWalk, SubDailyRulesWithByParts) {
    struct Case {
        const char* start;
        const char* rule;
        DateTime from, to;
        std::size_t count;
        const char* first;  // the first start in the window, "" for none
    } cases[] = {
        {"20240301T010000", "FREQ=HOURLY;INTERVAL=4;BYMONTHDAY=1", At(2024, 3, 1), At(2024, 3, 2), 6,
         "20240301T010000"},
        {"20240301T010000", "FREQ=HOURLY;INTERVAL=4;BYMONTHDAY=1", At(2024, 3, 2), At(2024, 4, 1), 0, ""},
        {"20240301T010000", "FREQ=HOURLY;INTERVAL=4;BYMONTHDAY=1", At(2031, 7, 1), At(2031, 7, 2), 6,
         "20310701T010000"},
        // RFC 5545's every 20 minutes from 9:00 to 16:40, and its daily form.
        {"19970902T090000", "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16", At(1997, 9, 3),
         At(1997, 9, 4), 24, "19970903T090000"},
        {"19970902T090000", "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40", At(1997, 9, 3),
         At(1997, 9, 4), 24, "19970903T090000"},
        {"20231231T000000", "FREQ=SECONDLY;BYMONTH=3", At(2024, 1, 1), At(2024, 1, 8), 0, ""},
        {"20240101T000000", "FREQ=SECONDLY;BYMONTH=3", At(2024, 3, 1), At(2024, 3, 1, 0, 1), 60,
         "20240301T000000"},
        {"20231231T000000", "FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30", At(2024, 1, 1), At(2025, 1, 1), 0, ""},
        {"20240101T000000", "FREQ=HOURLY;BYYEARDAY=-1", At(2024, 12, 31), At(2025, 1, 1), 24,
         "20241231T000000"},
        // Saturdays at 10:00 and 10:30 (the minutes expand an hourly rule); DTSTART, a Monday, is before.
        {"20240101T100000", "FREQ=HOURLY;BYDAY=SA;BYHOUR=10;BYMINUTE=0,30", At(2024, 3, 1), At(2024, 3, 8), 2,
         "20240302T100000"},
        // COUNT: 9:00 and 17:00 on the 1st and 2nd, 9:00 on the 3rd, also when the window opens late.
        {"20240301T090000", "FREQ=HOURLY;BYHOUR=9,17;COUNT=5", At(2024, 3, 1), At(2024, 3, 8), 5,
         "20240301T090000"},
        {"20240301T090000", "FREQ=HOURLY;BYHOUR=9,17;COUNT=5", At(2024, 3, 3), At(2024, 3, 8), 1,
         "20240303T090000"},
        // DTSTART off the rule is the first of the two.
        {"20240301T080000", "FREQ=HOURLY;BYHOUR=9;COUNT=2", At(2024, 3, 1), At(2024, 3, 8), 2,
         "20240301T080000"},
    };
    for (const auto& c : cases) {
        const CalendarFile file(
            Crlf(std::string("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:h\nDTSTART:") + c.start +
                 "\nRRULE:" + c.rule + "\nEND:VEVENT\nEND:VCALENDAR\n"));
        const auto seen = file.Between(c.from, c.to).ToVector();
        EXPECT_EQ(seen.size(), c.count) << c.rule << " from " << c.from.Basic();
        EXPECT_EQ(seen.empty() ? "" : seen.front().Start->Basic(), c.first) << c.rule;
    }
    // What has no agreed meaning below a day is refused with the expansion's sentence.
    try {
        CalendarFile(Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:h\nDTSTART:20240301T090000\n"
                          "RRULE:FREQ=HOURLY;BYSETPOS=1;BYHOUR=9,10\nEND:VEVENT\nEND:VCALENDAR\n"))
            .Between(At(2024, 3, 1), At(2024, 3, 2))
            .ToVector();
        FAIL() << "no failure";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Trop d’occurrences.");
    }
}

// A COUNT rule far from its start is counted, not walked: the rule without COUNT answers, so must
// the same rule with one, up to its last occurrence and not after.
TEST(OccurrenceWalk, LongCountRuleSeenFarAhead) {
    const auto day = [](const char* rule, DateTime from) {
        const CalendarFile file(Crlf(std::string("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:n\n"
                                                 "DTSTART:20000101T000000\nRRULE:") +
                                     rule + "\nEND:VEVENT\nEND:VCALENDAR\n"));
        return file.Between(from, from.AddDays(1)).ToVector();
    };
    EXPECT_EQ(day("FREQ=HOURLY", At(2030, 6, 12)).size(), 24u);
    EXPECT_EQ(day("FREQ=HOURLY;COUNT=300000", At(2030, 6, 12)).size(), 24u);
    // 300,000 hours from 1 January 2000 end on 22 March 2034 at 23:00.
    const auto last = day("FREQ=HOURLY;COUNT=300000", At(2034, 3, 22));
    ASSERT_EQ(last.size(), 24u);
    EXPECT_EQ(last.back().Start->Basic(), "20340322T230000");
    EXPECT_TRUE(day("FREQ=HOURLY;COUNT=300000", At(2034, 3, 23)).empty());
}

}  // namespace
}  // namespace tarnwick
