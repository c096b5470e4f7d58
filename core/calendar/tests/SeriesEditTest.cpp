// Editing one occurrence of a series, and cutting a series in two.
#include <gtest/gtest.h>

#include <algorithm>

#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/EventChange.h"
#include "calendar/ICalendar.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

std::vector<DavEntry> All(const CalendarFile& file) {
    return file.Between(At(2024, 1, 1), At(2025, 1, 1)).ToVector();
}

std::vector<std::string> Lines(const CalendarFile& file, std::string_view prefix) {
    std::vector<std::string> found;
    std::string working;  // the event lines only: zone definitions have DTSTART and RRULE lines too
    for (const auto& block : CalendarFile::Blocks(CalendarFile::Lines(file.Raw()), "VEVENT"))
        working += block + "\n";
    std::size_t at = 0;
    while (at < working.size()) {
        const std::size_t lf = std::min(working.find('\n', at), working.size());
        if (working.compare(at, prefix.size(), prefix) == 0) found.push_back(working.substr(at, lf - at));
        at = lf + 1;
    }
    return found;
}

std::size_t EventCount(const CalendarFile& file) {
    return CalendarFile::Blocks(CalendarFile::Lines(file.Raw()), "VEVENT").size();
}

TEST(ChangeOccurrence, OverrideKeepsTheSeriesZoneWhateverTheMachineZone) {
    LocalZone zone("America/New_York");
    const CalendarFile series(Fixture("weekly-zoned.ics"), "https://dav.example/c/1.ics", "\"7\"");
    const auto occurrences = All(series);
    ASSERT_EQ(occurrences.size(), 8u);  // ten less two EXDATE values
    const DavEntry third = occurrences[2];
    const CalendarFile changed =
        CalendarFile::ChangeOccurrence(series, *third.Start, "Cours déplacé", "Amphi C",
                                       third.Start->AddMinutes(90), third.End->AddMinutes(90), false);
    EXPECT_EQ(Lines(changed, "RECURRENCE-ID"),
              (std::vector<std::string>{"RECURRENCE-ID;TZID=Europe/Paris:20240402T143000"}));
    EXPECT_EQ(Lines(changed, "DTSTART").back(), "DTSTART;TZID=Europe/Paris:20240402T160000");
    EXPECT_EQ(Lines(changed, "DTEND").back(), "DTEND;TZID=Europe/Paris:20240402T173000");
    EXPECT_EQ(changed.Url(), series.Url());
    EXPECT_EQ(changed.ETag(), series.ETag());
    EXPECT_TRUE(ParsesCleanly(changed.Raw()));
    // The override inherits the master's other lines, alarm included, and shows in place of the occurrence.
    EXPECT_EQ(Lines(changed, "DESCRIPTION:Amphi B").size(), 2u);
    EXPECT_EQ(Lines(changed, "BEGIN:VALARM").size(), 2u);
    const auto after = All(changed);
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[2].Title, "Cours déplacé");
    EXPECT_EQ(*after[2].Start, third.Start->AddMinutes(90));

    // Changing it again replaces the override: the number of events grows once.
    const CalendarFile again = CalendarFile::ChangeOccurrence(
        changed, *third.Start, "Encore", "", third.Start->AddMinutes(30), third.End->AddMinutes(30), false);
    EXPECT_EQ(EventCount(again), 2u);
    EXPECT_EQ(Lines(again, "RECURRENCE-ID"), Lines(changed, "RECURRENCE-ID"));
    EXPECT_EQ(All(again)[2].Title, "Encore");
    // Cleared texts are written empty, not left out.
    const CalendarFile cleared = CalendarFile::ChangeOccurrence(
        again, *third.Start, "", "", third.Start->AddMinutes(30), third.End->AddMinutes(30), false);
    for (const char* line : {"SUMMARY:", "LOCATION:"}) {
        const auto found = Lines(cleared, line);
        EXPECT_NE(std::find(found.begin(), found.end(), line), found.end()) << line;
    }
    EXPECT_EQ(All(cleared)[2].Title, "Sans titre");
    EXPECT_TRUE(ParsesCleanly(cleared.Raw()));
}

// The end of the calendar was once looked for in an upper-cased copy, in which each byte that is not
// UTF-8 becomes U+FFFD (three bytes): with such bytes after the event, the override went past the end of
// the text, a crash.
TEST(ChangeOccurrence, BytesThatAreNotUtf8AfterTheEvent) {
    const CalendarFile series(Crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:w@test\n"
                                   "DTSTART:20240304T100000\nDTEND:20240304T110000\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                                   "END:VEVENT\nX-WR-CALNAME:" + std::string(200, '\xA1') + "\nEND:VCALENDAR\n"));
    const CalendarFile changed = CalendarFile::ChangeOccurrence(
        series, At(2024, 3, 11, 10), "Déplacé", "", At(2024, 3, 11, 12), At(2024, 3, 11, 13), false);
    EXPECT_EQ(EventCount(changed), 2u);
    EXPECT_TRUE(changed.Raw().ends_with("END:VCALENDAR\r\n"));
    EXPECT_EQ(All(changed)[1].Title, "Déplacé");
}

// Exchange writes an all-day series' RECURRENCE-ID as a midnight in a zone or in UTC, other producers
// a floating time for a zoned series: a change of that occurrence replaces the override they wrote.
TEST(ChangeOccurrence, ReplacesAnOverrideWhoseRecurrenceIdHasAnotherValueType) {
    LocalZone zone("Europe/Paris");
    struct Case {
        std::string golden;
        DateTime occurrence;
        bool allDay;
    } cases[] = {
        {"allday-series-override-windows-zone-recurrence-id.ics", At(2020, 4, 16), true},
        {"allday-series-override-utc-recurrence-id.ics", At(2020, 9, 21), true},
        {"zoned-series-override-floating-recurrence-id.ics", At(2020, 4, 13, 15), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        const CalendarFile series = CalendarFile::Import(Fixture("../golden/" + c.golden)).files.at(0);
        const DateTime end = c.allDay ? c.occurrence.AddDays(1) : c.occurrence.AddMinutes(30);
        const CalendarFile changed =
            CalendarFile::ChangeOccurrence(series, c.occurrence, "Changé", "", c.occurrence, end, c.allDay);
        EXPECT_EQ(EventCount(changed), EventCount(series));
        const auto occurrences =
            changed.Between(c.occurrence.Date().AddDays(-14), end.AddDays(14)).ToVector();
        EXPECT_EQ(occurrences.size(), 3u);
        EXPECT_EQ(
            std::count_if(occurrences.begin(), occurrences.end(),
                          [&](const DavEntry& e) { return e.Title == "Changé" && *e.Start == c.occurrence; }),
            1);
    }
}

TEST(ChangeOccurrence, Refusals) {
    const DateTime t = At(2024, 3, 5, 10);
    const CalendarFile rdates(
        Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:r\nDTSTART:20240301T100000\n"
             "RDATE:20240305T100000\nEND:VEVENT\nEND:VCALENDAR\n"));
    EXPECT_THROW(CalendarFile::ChangeOccurrence(rdates, t, "x", "", t, t.AddMinutes(30), false),
                 NotSupportedException);
    const CalendarFile daily(
        Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:d\nDTSTART:20240301T100000\n"
             "RRULE:FREQ=DAILY\nEND:VEVENT\nEND:VCALENDAR\n"));
    EXPECT_THROW(CalendarFile::ChangeOccurrence(daily, t, "x", "", t, t, false), NotSupportedException);
    EXPECT_THROW(CalendarFile::ChangeOccurrence(daily, t, "x", "", t.Date(), t.Date().AddDays(1), true),
                 NotSupportedException);
    // Moving the 5th onto the 6th and then editing the 6th would hide one of them.
    const CalendarFile moved =
        CalendarFile::ChangeOccurrence(daily, t, "x", "", t.AddDays(1), t.AddDays(1).AddMinutes(30), false);
    EXPECT_THROW(CalendarFile::ChangeOccurrence(moved, t.AddDays(1), "y", "", t, t.AddMinutes(30), false),
                 NotSupportedException);
}

TEST(SeriesSplit, FollowingAtTheFifthOfTen) {
    const CalendarFile series(
        Crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:ten@x\nDTSTAMP:20240101T000000Z\n"
             "DTSTART:20240301T090000\nDTEND:20240301T103000\nRRULE:FREQ=DAILY;COUNT=10\n"
             "SUMMARY:Dix\nEND:VEVENT\nEND:VCALENDAR\n"),
        "https://dav/x.ics", "\"1\"");
    const EventChange change = CalendarFile::Split(series, At(2024, 3, 5, 9), EventScope::Following);
    EXPECT_EQ(change.Original, series);
    ASSERT_TRUE(change.Remaining);
    EXPECT_EQ(Lines(*change.Remaining, "RRULE"), (std::vector<std::string>{"RRULE:FREQ=DAILY;COUNT=4"}));
    EXPECT_EQ(change.Remaining->Url(), series.Url());
    EXPECT_EQ(All(*change.Remaining).size(), 4u);
    const CalendarFile& transfer = change.Transfer;
    EXPECT_EQ(Lines(transfer, "RRULE"), (std::vector<std::string>{"RRULE:FREQ=DAILY;COUNT=6"}));
    EXPECT_FALSE(transfer.Url());
    const DavEntry first = transfer.Master();
    EXPECT_EQ(*first.Start, DateTime::Of(2024, 3, 5, 9));
    EXPECT_EQ(*first.End, DateTime::Of(2024, 3, 5, 10, 30));
    EXPECT_EQ(transfer.Id().substr(64), "@tarnwick");
    EXPECT_EQ(CalendarFile::Split(series, At(2024, 3, 5, 9), EventScope::Following).Transfer.Id(),
              transfer.Id());
    EXPECT_NE(CalendarFile::Split(series, At(2024, 3, 5, 9), EventScope::Occurrence).Transfer.Id(),
              transfer.Id());
    EXPECT_TRUE(ParsesCleanly(change.Remaining->Raw()));
    EXPECT_TRUE(ParsesCleanly(transfer.Raw()));

    // At the first occurrence the whole series moves.
    const EventChange whole = CalendarFile::Split(series, At(2024, 3, 1, 9), EventScope::Following);
    EXPECT_FALSE(whole.Remaining);
    EXPECT_EQ(whole.Transfer, series);
    try {
        CalendarFile::Split(series, At(2024, 3, 5, 10), EventScope::Following);
        FAIL();
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), "Occurrence introuvable.");
    }
}

// DTSTART (a Tuesday) off a Thursday rule is the first of its six: cut at the fourth, the two halves
// hold every date once, whether the rule ends by COUNT or by UNTIL.
TEST(SeriesSplit, FollowingOfASeriesStartingOffItsRule) {
    for (const char* rule : {"FREQ=WEEKLY;COUNT=6;BYDAY=TH", "FREQ=WEEKLY;UNTIL=20240404T090000;BYDAY=TH"}) {
        SCOPED_TRACE(rule);
        const CalendarFile series(Crlf(std::string("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:off@x\n"
                                                   "DTSTART:20240305T090000\nDTEND:20240305T100000\nRRULE:") +
                                       rule + "\nEND:VEVENT\nEND:VCALENDAR\n"));
        const auto days = [](const CalendarFile& file) {
            std::vector<std::string> out;
            for (const DavEntry& e : All(file)) out.push_back(e.Start->BasicDate());
            return out;
        };
        const std::vector<std::string> before{"20240305", "20240307", "20240314"};
        const std::vector<std::string> after{"20240321", "20240328", "20240404"};
        std::vector<std::string> whole = before;
        whole.insert(whole.end(), after.begin(), after.end());
        EXPECT_EQ(days(series), whole);
        const EventChange change = CalendarFile::Split(series, At(2024, 3, 21, 9), EventScope::Following);
        ASSERT_TRUE(change.Remaining);
        EXPECT_EQ(days(*change.Remaining), before);
        EXPECT_EQ(days(change.Transfer), after);
    }
}

TEST(SeriesSplit, ZonedSeriesWithExceptionsAndOverrides) {
    LocalZone zone("Asia/Tokyo");
    const CalendarFile base(Fixture("weekly-zoned.ics"));
    const auto occurrences = All(base);
    // Move the 2nd shown occurrence (26 March) so that an override goes with the earlier part.
    const CalendarFile series = CalendarFile::ChangeOccurrence(base, *occurrences[1].Start, "Déplacé", "",
                                                               occurrences[1].Start->AddMinutes(60),
                                                               occurrences[1].End->AddMinutes(60), false);
    const EventChange change = CalendarFile::Split(series, *occurrences[4].Start, EventScope::Following);
    ASSERT_TRUE(change.Remaining);
    // The EXDATE line with values on both sides of the cut is divided.
    EXPECT_EQ(Lines(*change.Remaining, "EXDATE"),
              (std::vector<std::string>{"EXDATE;TZID=Europe/Paris:20240319T143000"}));
    EXPECT_EQ(Lines(change.Transfer, "EXDATE"),
              (std::vector<std::string>{"EXDATE;TZID=Europe/Paris:20240507T143000"}));
    // Rule dates before the cut on 16 April: 12, 19 (excluded) and 26 March, 2 and 9 April.
    EXPECT_EQ(Lines(*change.Remaining, "RRULE"), (std::vector<std::string>{"RRULE:FREQ=WEEKLY;COUNT=5"}));
    EXPECT_EQ(Lines(change.Transfer, "RRULE"), (std::vector<std::string>{"RRULE:FREQ=WEEKLY;COUNT=5"}));
    EXPECT_EQ(Lines(change.Transfer, "DTSTART"),
              (std::vector<std::string>{"DTSTART;TZID=Europe/Paris:20240416T143000"}));
    EXPECT_EQ(EventCount(*change.Remaining), 2u);  // the override stays with the earlier part
    EXPECT_EQ(All(*change.Remaining).size() + All(change.Transfer).size(), occurrences.size());
    EXPECT_NE(change.Transfer.Raw().find("BEGIN:VTIMEZONE"), std::string::npos);
    EXPECT_TRUE(ParsesCleanly(change.Remaining->Raw()));
    EXPECT_TRUE(ParsesCleanly(change.Transfer.Raw()));

    // Only the moved occurrence: it leaves as its own event, the series gets an EXDATE and loses the
    // override.
    const EventChange one =
        CalendarFile::Split(series, occurrences[1].Start->AddMinutes(60), EventScope::Occurrence);
    ASSERT_TRUE(one.Remaining);
    EXPECT_EQ(EventCount(*one.Remaining), 1u);
    EXPECT_EQ(Lines(*one.Remaining, "EXDATE").back(), "EXDATE;TZID=Europe/Paris:20240326T143000");
    EXPECT_EQ(one.Transfer.Master().Title, "Déplacé");
    EXPECT_FALSE(one.Transfer.Repeats());
    EXPECT_EQ(All(*one.Remaining).size(), occurrences.size() - 1);
}

TEST(SeriesSplit, RefusalsAndLastOccurrence) {
    const CalendarFile mixed(
        Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:m\nDTSTART;TZID=Europe/Paris:20240301T100000\n"
             "RRULE:FREQ=DAILY;COUNT=5\nEXDATE:20240302T090000Z\nEND:VEVENT\nEND:VCALENDAR\n"));
    const DateTime third = mixed.Between(At(2024, 3, 3), At(2024, 3, 4)).ToVector().at(0).Start.value();
    try {
        CalendarFile::Split(mixed, third, EventScope::Following);
        FAIL();
    } catch (const NotSupportedException& e) {
        EXPECT_EQ(e.Message(), "Fuseaux horaires différents dans la série.");
    }
    const CalendarFile two(
        Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:t\nDTSTART;VALUE=DATE:20240301\n"
             "RRULE:FREQ=DAILY;COUNT=2\nEND:VEVENT\nEND:VCALENDAR\n"));
    const EventChange first =
        CalendarFile::Split(two, At(2024, 3, 1).WithKind(DateKind::Unspecified), EventScope::Occurrence);
    ASSERT_TRUE(first.Remaining);
    const EventChange last =
        CalendarFile::Split(*first.Remaining, DateTime::Of(2024, 3, 2), EventScope::Occurrence);
    EXPECT_FALSE(last.Remaining);  // nothing is left of the series
    EXPECT_TRUE(last.Transfer.Master().AllDay);
    const CalendarFile single(
        Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:s\nDTSTART:20240301T100000\nEND:VEVENT\nEND:VCALENDAR\n"));
    EXPECT_EQ(CalendarFile::Split(single, At(2024, 3, 1, 10), EventScope::Following).Transfer, single);
}

}  // namespace
}  // namespace tarnwick
