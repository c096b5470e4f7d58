// Creating and editing events by text surgery.
#include <gtest/gtest.h>

#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/ICalendar.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

std::string Line(const CalendarFile& file, std::string_view prefix) {
    for (auto line : CalendarFile::Blocks(CalendarFile::Lines(file.Raw()), "VEVENT")) {
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t lf = std::min(line.find('\n', at), line.size());
            if (line.compare(at, prefix.size(), prefix) == 0) return line.substr(at, lf - at);
            at = lf + 1;
        }
    }
    return "";
}

TEST(CalendarWrite, NewEventHasTheWrittenShape) {
    const CalendarFile file = CalendarFile::Write(std::nullopt, "Dîner, vins; fromages\\\nsuite", "",
                                                  At(2024, 5, 1, 19), At(2024, 5, 1, 21), false, "");
    const std::string working = CalendarFile::Lines(file.Raw());
    EXPECT_EQ(working.rfind(
                  "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Tarnwick//Calendar//FR\nBEGIN:VEVENT\nUID:", 0),
              0u);
    EXPECT_EQ(file.Id().size(), 32u + 9u);
    EXPECT_EQ(file.Id().substr(32), "@tarnwick");
    EXPECT_EQ(Line(file, "SUMMARY"), "SUMMARY:Dîner\\, vins\\; fromages\\\\\\nsuite");
    EXPECT_EQ(Line(file, "LOCATION"), "LOCATION:");
    EXPECT_EQ(Line(file, "DTSTART"), "DTSTART:20240501T190000");
    EXPECT_EQ(Line(file, "RRULE"), "");
    EXPECT_FALSE(file.Url());
    EXPECT_TRUE(ParsesCleanly(file.Raw()));
    // The parser gives the title back unescaped.
    EXPECT_EQ(file.Master().Title, "Dîner, vins; fromages\\\nsuite");

    const CalendarFile allDay = CalendarFile::Write(std::nullopt, "Congés", "Maison", At(2024, 8, 1),
                                                    At(2024, 8, 15), true, "FREQ=YEARLY");
    EXPECT_EQ(Line(allDay, "DTSTART"), "DTSTART;VALUE=DATE:20240801");
    EXPECT_EQ(Line(allDay, "RRULE"), "RRULE:FREQ=YEARLY");
    EXPECT_TRUE(allDay.Master().AllDay);
    EXPECT_TRUE(ParsesCleanly(allDay.Raw()));
}

TEST(CalendarWrite, RefusesBadInput) {
    EXPECT_THROW(
        CalendarFile::Write(std::nullopt, "x", "", At(2024, 1, 1, 10), At(2024, 1, 1, 10), false, ""),
        InvalidDataException);
    EXPECT_THROW(
        CalendarFile::Write(std::nullopt, " \t", "", At(2024, 1, 1, 10), At(2024, 1, 1, 11), false, ""),
        InvalidDataException);
    EXPECT_THROW(CalendarFile::Write(std::nullopt, "x", "", At(2024, 1, 1, 10), At(2024, 1, 1, 11), false,
                                     "FREQ=DAILY\r\nATTENDEE:mailto:a@b"),
                 InvalidDataException);
    const CalendarFile invited(
        Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:i\nDTSTART:20240101T100000\n"
             "ORGANIZER:mailto:boss@x\nEND:VEVENT\nEND:VCALENDAR\n"));
    EXPECT_THROW(CalendarFile::Write(invited, "x", "", At(2024, 1, 1, 10), At(2024, 1, 1, 11), false, ""),
                 NotSupportedException);
}

TEST(CalendarWrite, TitleOnlyEditKeepsTimeLinesAndRefreshesStamp) {
    LocalZone zone("America/New_York");  // whatever the machine's zone, the zoned lines stay
    const CalendarFile original(Fixture("thunderbird-zoned.ics"), "https://dav.example/cal/1.ics", "\"e1\"");
    const DavEntry master = original.Master();
    const CalendarFile edited =
        CalendarFile::Write(original, "Nouveau titre", "Salle 4", *master.Start, *master.End, false, "");
    EXPECT_EQ(Line(edited, "DTSTART"), "DTSTART;TZID=Europe/Paris:20240312T143000");
    EXPECT_EQ(Line(edited, "DTEND"), "DTEND;TZID=Europe/Paris:20240312T160000");
    EXPECT_NE(Line(edited, "DTSTAMP"), "DTSTAMP:20240110T080000Z");
    EXPECT_EQ(Line(edited, "SUMMARY"), "SUMMARY:Nouveau titre");
    EXPECT_EQ(edited.Url(), original.Url());
    EXPECT_EQ(edited.ETag(), original.ETag());
    const std::string raw = edited.Raw();
    // What the model does not know survives: the zone definition, the alarm, X- properties.
    EXPECT_NE(raw.find("BEGIN:VTIMEZONE\r\nTZID:Europe/Paris"), std::string::npos);
    EXPECT_NE(raw.find("X-MOZ-GENERATION:3\r\n"), std::string::npos);
    EXPECT_NE(raw.find("BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DURATION:-PT15M"), std::string::npos);
    // The folded title of the original was read joined and nothing is folded on writing.
    EXPECT_EQ(original.Master().Title,
              "Réunion de l'équipe produit avec les partenaires de Lyon et de Grenoble");
    EXPECT_TRUE(ParsesCleanly(raw));
}

TEST(CalendarWrite, FoldedLinesStayUnfoldedAfterAnEdit) {
    const CalendarFile original(Fixture("thunderbird-zoned.ics"));
    const DavEntry master = original.Master();
    const CalendarFile edited =
        CalendarFile::Write(original, master.Title, "Salle 5", *master.Start, *master.End, false, "");
    EXPECT_NE(edited.Raw().find("DESCRIPTION:Ordre du jour :\\n1. Budget\\, 2. Calendrier\r\n"),
              std::string::npos);
    EXPECT_EQ(Line(edited, "SUMMARY"),
              "SUMMARY:Réunion de l'équipe produit avec les partenaires de Lyon et de Grenoble");
    EXPECT_EQ(edited.Raw().find("\r\n "), std::string::npos);
}

TEST(CalendarWrite, MovingAZonedEventKeepsItsZone) {
    LocalZone zone("Asia/Tokyo");
    const CalendarFile original(Fixture("thunderbird-zoned.ics"));
    const DavEntry master = original.Master();
    const CalendarFile moved =
        CalendarFile::Write(original, master.Title, master.Detail, master.Start->AddMinutes(60),
                            master.End->AddMinutes(90), false, "");
    EXPECT_EQ(Line(moved, "DTSTART"), "DTSTART;TZID=Europe/Paris:20240312T153000");
    EXPECT_EQ(Line(moved, "DTEND"), "DTEND;TZID=Europe/Paris:20240312T173000");
    EXPECT_EQ(moved.Master().Start, master.Start->AddMinutes(60));

    const CalendarFile utc(
        Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:u\nDTSTART:20240101T100000Z\n"
             "DTEND:20240101T110000Z\nEND:VEVENT\nEND:VCALENDAR\n"));
    const DavEntry u = utc.Master();
    const CalendarFile utcMoved =
        CalendarFile::Write(utc, "x", "", u.Start->AddMinutes(30), *u.End, false, "");
    EXPECT_EQ(Line(utcMoved, "DTSTART"), "DTSTART:20240101T103000Z");
    EXPECT_TRUE(ParsesCleanly(utcMoved.Raw()));
}

TEST(CalendarWrite, DurationEventIsNotShortenedWhenItsTitleChanges) {
    const CalendarFile original(
        Crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:d\nDTSTART:20240601T090000\n"
             "DURATION:PT3H\nSUMMARY:Long\nEND:VEVENT\nEND:VCALENDAR\n"));
    const DavEntry master = original.Master();
    EXPECT_EQ(*master.End, master.Start->AddMinutes(180));
    const CalendarFile edited =
        CalendarFile::Write(original, "Renommé", "", *master.Start, *master.End, false, "");
    EXPECT_EQ(Line(edited, "DURATION"), "DURATION:PT3H");
    EXPECT_EQ(Line(edited, "DTEND"), "");
    EXPECT_EQ(*edited.Master().End, master.Start->AddMinutes(180));
    // Moving it writes DTEND and drops DURATION, so the length is never counted twice.
    const CalendarFile moved = CalendarFile::Write(original, "Renommé", "", master.Start->AddMinutes(60),
                                                   master.End->AddMinutes(60), false, "");
    EXPECT_EQ(Line(moved, "DURATION"), "");
    EXPECT_EQ(Line(moved, "DTEND"), "DTEND:20240601T130000");
}

TEST(CalendarWrite, SeriesWithExceptionsKeepsItsTimesAndRule) {
    const CalendarFile weekly(Fixture("outlook-weekly.ics"));
    const DavEntry master = weekly.Master();
    const std::string rule = weekly.Rule();
    EXPECT_NO_THROW(CalendarFile::Write(weekly, "Renommé", "", *master.Start, *master.End, false, rule));
    EXPECT_THROW(CalendarFile::Write(weekly, "Renommé", "", master.Start->AddMinutes(15),
                                     master.End->AddMinutes(15), false, rule),
                 NotSupportedException);
    EXPECT_THROW(CalendarFile::Write(weekly, "Renommé", "", *master.Start, *master.End, false, "FREQ=DAILY"),
                 NotSupportedException);
    // Without exceptions an empty rule removes the RRULE.
    const CalendarFile daily = CalendarFile::Write(std::nullopt, "Tous les jours", "", At(2024, 1, 1, 8),
                                                   At(2024, 1, 1, 9), false, "FREQ=DAILY");
    const CalendarFile single =
        CalendarFile::Write(daily, "Une fois", "", At(2024, 1, 1, 8), At(2024, 1, 1, 9), false, "");
    EXPECT_FALSE(single.Repeats());
    EXPECT_EQ(single.Id(), daily.Id());
}

}  // namespace
}  // namespace tarnwick
