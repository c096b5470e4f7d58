// Occurrences of a file in a window, the master entry, and the calendar index.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <ctime>
#include <thread>

#include "calendar/CalendarFile.h"
#include "calendar/CalendarIndex.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/TimeZones.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

CalendarFile Event(const std::string& lines) {
    return CalendarFile(Crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:e@test\n" + lines +
                             "END:VEVENT\nEND:VCALENDAR\n"));
}

std::vector<DavEntry> Window(const CalendarFile& file, DateTime from, DateTime to,
                             bool skipTransparent = false) {
    return file.Between(from, to, {}, skipTransparent).ToVector();
}

TEST(Occurrences, DailySeriesGivesSevenEntriesForAWeek) {
    const CalendarFile daily =
        Event("DTSTART:20240101T080000\nDTEND:20240101T083000\nRRULE:FREQ=DAILY\nSUMMARY:Café\n");
    const auto week = Window(daily, At(2024, 3, 4), At(2024, 3, 11));
    ASSERT_EQ(week.size(), 7u);
    for (std::size_t i = 0; i < week.size(); ++i) {
        EXPECT_EQ(*week[i].Start, DateTime::Of(2024, 3, 4 + static_cast<int>(i), 8));
        EXPECT_EQ(*week[i].End, DateTime::Of(2024, 3, 4 + static_cast<int>(i), 8, 30));
        EXPECT_EQ(week[i].Title, "Café");
        EXPECT_EQ(*week[i].Event, daily);
    }
    // The sequence is lazy and each enumeration starts afresh.
    const EntrySequence sequence = daily.Between(At(2024, 3, 4), At(2024, 3, 11));
    auto first = sequence.Start();
    auto second = sequence.Start();
    first->Next();
    EXPECT_EQ(*second->Next()->Start, *week[0].Start);
}

// libical hands texts over as the file had them; a calendar written in Latin-1 lists U+FFFD for each byte
// that is not UTF-8.
TEST(Occurrences, TitlesAndPlacesAreValidUtf8) {
    const CalendarFile latin1 = Event("DTSTART:20240304T080000\nSUMMARY:R\xE9union\nLOCATION:Caf\xE9 du Nord\n");
    const auto entries = Window(latin1, At(2024, 3, 4), At(2024, 3, 5));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Title, "R\uFFFDunion");
    EXPECT_EQ(entries[0].Detail, "Caf\uFFFD du Nord");
}

// An end in year 4048: libical stops expanding a zone's changes at 2582, so such ends were converted
// without daylight saving time, at a cost of some 10 ms each (seconds for a month). They are converted
// with the rules of the same date in an earlier 400-year cycle.
TEST(Occurrences, FarFutureEndsConvertWithTheZoneRules) {
    LocalZone zone("UTC");
    const CalendarFile file(Fixture("far-future-end.ics"));
    const auto june = Window(file, At(2024, 6, 1), At(2024, 7, 1));
    ASSERT_EQ(june.size(), 4u);
    EXPECT_EQ(*june[0].Start, At(2024, 6, 3, 8));
    EXPECT_EQ(*june[0].End, At(4048, 6, 8, 9));
    EXPECT_EQ(*june[3].End, june[0].End->AddSeconds(june[3].Start->Seconds() - june[0].Start->Seconds()));
    // Both directions, either side of the bound, in summer and in winter time.
    for (const int year : {2024, 2398, 2399, 2583, 2800, 4048, 9999}) {
        SCOPED_TRACE(year);
        for (const auto& [month, offset] : {std::pair{1, 3600}, std::pair{7, 7200}}) {
            const std::int64_t wall = DateTime::Of(year, month, 15, 12).Seconds();
            EXPECT_EQ(TimeZones::WallToUtc(wall, TimeZones::Find("Europe/Paris")), wall - offset);
            EXPECT_EQ(TimeZones::UtcToWall(wall - offset, TimeZones::Find("Europe/Paris")), wall);
        }
    }
}

// The conversions read the zone's offset straight from libical: they must give what its own
// conversion gives, in the hour that does not exist, the hour that exists twice, and before a zone's
// first recorded change.
TEST(Occurrences, ZoneConversionsAgreeWithLibical) {
    const auto convert = [](std::int64_t seconds, icaltimezone* from, icaltimezone* to) {
        const DateTime value(seconds, DateKind::Unspecified);
        icaltimetype t = icaltime_null_time();
        t.year = value.Year(), t.month = value.Month(), t.day = value.Day();
        t.hour = value.Hour(), t.minute = value.Minute(), t.second = value.Second();
        icaltimezone_convert_time(&t, from, to);
        return DateTime::Of(t.year, t.month, t.day, t.hour, t.minute, t.second).Seconds();
    };
    for (const char* id : {"Europe/Paris", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"}) {
        SCOPED_TRACE(id);
        icaltimezone* zone = TimeZones::Find(id);
        ASSERT_NE(zone, nullptr);
        for (const DateTime day : {At(2025, 3, 9), At(2025, 3, 30), At(2025, 4, 6), At(2025, 10, 5),
                                   At(2025, 10, 26), At(2025, 11, 2), At(1850, 6, 1)})
            for (std::int64_t s = day.Seconds(); s < day.AddDays(1).Seconds(); s += 900) {
                EXPECT_EQ(TimeZones::WallToUtc(s, zone), convert(s, zone, TimeZones::Utc())) << s;
                EXPECT_EQ(TimeZones::UtcToWall(s, zone), convert(s, TimeZones::Utc(), zone)) << s;
            }
    }
}

// A system zone's table must give libical's own offsets to the second: around every change of the
// years tried (gaps, overlaps, changes of a half hour and of odd seconds), across whole years between
// them, and where the table hands over to libical (at its start in 1970, a year after its end, some
// years past it).
TEST(Occurrences, ZoneTablesGiveLibicalsOffsets) {
    const auto libical = [](std::int64_t seconds, icaltimezone* zone, bool wall) {
        const DateTime value(seconds, DateKind::Unspecified);
        icaltimetype t = icaltime_null_time();
        t.year = value.Year(), t.month = value.Month(), t.day = value.Day();
        t.hour = value.Hour(), t.minute = value.Minute(), t.second = value.Second();
        return wall ? icaltimezone_get_utc_offset(zone, &t, nullptr)
                    : icaltimezone_get_utc_offset_of_utc_time(zone, &t, nullptr);
    };
    for (const char* id : {"Europe/Paris", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                           "America/Sao_Paulo", "Europe/Moscow", "Pacific/Auckland", "Africa/Casablanca",
                           "Europe/Dublin", "Pacific/Apia"}) {
        SCOPED_TRACE(id);
        icaltimezone* zone = TimeZones::Find(id);
        ASSERT_NE(zone, nullptr);
        EXPECT_TRUE(TimeZones::HasOffsetTable(zone));
        const int now = DateTime(std::time(nullptr), DateKind::Utc).Year();
        for (const int year : {1916, 1945, 1970, 1996, 2011, 2025, now + 3, now + 4, now + 5, now + 11}) {
            const std::int64_t from = At(year, 1, 1).Seconds() - 86400, to = At(year + 1, 1, 1).Seconds() + 86400;
            for (const bool wall : {true, false}) {
                const auto ours = [&](std::int64_t s) {
                    return wall ? s - TimeZones::WallToUtc(s, zone) : TimeZones::UtcToWall(s, zone) - s;
                };
                int before = libical(from, zone, wall);
                for (std::int64_t s = from; s < to; s += 900) {
                    const int offset = libical(s, zone, wall);
                    ASSERT_EQ(ours(s), offset) << s << (wall ? " wall" : " utc");
                    if (offset == before) continue;
                    // A change in the last quarter hour: every second of the two hours around it.
                    for (std::int64_t t = s - 3600; t < s + 3600; ++t)
                        ASSERT_EQ(ours(t), libical(t, zone, wall)) << t << (wall ? " wall" : " utc");
                    before = offset;
                }
            }
        }
    }
}

TEST(Occurrences, TheTenThousandAndFirstOccurrenceFails) {
    const CalendarFile minutely = Event("DTSTART:20240101T000000\nRRULE:FREQ=MINUTELY\n");
    try {
        Window(minutely, At(2024, 1, 1), At(2024, 1, 8));
        FAIL() << "no failure";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Trop d’occurrences.");
    }
    // Under the cap the same series answers (the 29 before midnight last the default 30 minutes).
    EXPECT_EQ(Window(minutely, At(2024, 1, 3), At(2024, 1, 3, 1)).size(), 89u);
    // The count starts at zero and the cap is inclusive: 9999 in the window and the one at its end
    // make 10,000 walked, which pass; one minute more does not.
    EXPECT_EQ(Window(minutely, At(2024, 1, 1), At(2024, 1, 1).AddMinutes(9999)).size(), 9999u);
    EXPECT_THROW(Window(minutely, At(2024, 1, 1), At(2024, 1, 1).AddMinutes(10000)), InvalidDataException);
    try {
        Window(Event("DTSTART:20000101T000000\nRRULE:FREQ=SECONDLY;COUNT=2000000000\n"), At(2024, 1, 1),
               At(2024, 1, 2));
        FAIL() << "no failure";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Trop d’occurrences.");
    }
    // Occurrences of a COUNT rule before the look-back are passed over without counting.
    const CalendarFile counted = Event("DTSTART:20000101T090000\nRRULE:FREQ=DAILY;COUNT=20000\n");
    EXPECT_EQ(Window(counted, At(2054, 9, 1), At(2054, 9, 8)).size(), 7u);
}

TEST(Occurrences, WindowEdgesAndLookBack) {
    const CalendarFile meeting = Event("DTSTART:20240510T090000\nDTEND:20240510T100000\n");
    EXPECT_EQ(Window(meeting, At(2024, 5, 10, 9, 30), At(2024, 5, 11)).size(),
              1u);  // started before, ends inside
    EXPECT_TRUE(Window(meeting, At(2024, 5, 10, 10), At(2024, 5, 11)).empty());  // ends at the window start
    EXPECT_TRUE(Window(meeting, At(2024, 5, 9), At(2024, 5, 10, 9)).empty());    // starts at the window end
    // Three-day events every week: a window opening two days into one still shows it.
    const CalendarFile long3 = Event("DTSTART:20240101T120000\nDTEND:20240104T120000\nRRULE:FREQ=WEEKLY\n");
    const auto hit = Window(long3, At(2024, 1, 10, 12), At(2024, 1, 10, 13));
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(*hit[0].Start, DateTime::Of(2024, 1, 8, 12));
}

TEST(Occurrences, DurationCountsInTheLookBack) {
    // Four days given by DURATION only: without counting it the walk would start too late.
    const CalendarFile stay = Event("DTSTART:20240601T100000\nDURATION:P4D\nSUMMARY:Séjour\n");
    const auto seen = Window(stay, At(2024, 6, 4), At(2024, 6, 5));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(*seen[0].End, DateTime::Of(2024, 6, 5, 10));
    EXPECT_EQ(*stay.Master().End, DateTime::Of(2024, 6, 5, 10));
}

TEST(Occurrences, DefaultLengths) {
    struct Case {
        const char* lines;
        int minutes;
        bool allDay;
    } cases[] = {
        {"DTSTART:20240301T100000\n", 30, false},
        {"DTSTART;VALUE=DATE:20240301\n", 1440, true},
        {"DTSTART:20240301T100000\nDTEND:20240301T100000\n", 30, false},
        {"DTSTART;VALUE=DATE:20240301\nDTEND;VALUE=DATE:20240301\n", 1440, true},
        {"DTSTART;VALUE=DATE:20240301\nDTEND;VALUE=DATE:20240304\n", 3 * 1440, true},
    };
    for (const auto& c : cases) {
        const CalendarFile file = Event(c.lines);
        const DavEntry master = file.Master();
        EXPECT_EQ(master.End->Seconds() - master.Start->Seconds(), c.minutes * 60) << c.lines;
        EXPECT_EQ(master.AllDay, c.allDay);
        EXPECT_EQ(master.Title, "Sans titre");
        EXPECT_EQ(master.Detail, "");
        const auto entries = Window(file, At(2024, 3, 1), At(2024, 3, 2));
        ASSERT_EQ(entries.size(), 1u) << c.lines;
        EXPECT_EQ(entries[0], master) << c.lines;
    }
}

TEST(Occurrences, ExceptionsOverridesAndZones) {
    LocalZone zone("Europe/Paris");
    // Outlook: its own VTIMEZONE for a Windows zone name, and an EXDATE on 18 March.
    const auto march = Window(CalendarFile(Fixture("outlook-weekly.ics")), At(2024, 3, 1), At(2024, 4, 1));
    std::vector<int> days;
    for (const auto& e : march) {
        days.push_back(e.Start->Day());
        EXPECT_EQ(e.Start->Hour() * 60 + e.Start->Minute(), 9 * 60 + 30);  // summer time on 31 March too
    }
    EXPECT_EQ(days, (std::vector<int>{4, 11, 25}));
    // Google: the override moved the third standup from 08:00Z to 10:00Z with its own title.
    const auto files = CalendarFile::Import(Fixture("google-export.ics")).files;
    const auto standups = Window(files[0], At(2024, 4, 1), At(2024, 4, 8));
    ASSERT_EQ(standups.size(), 5u);
    EXPECT_EQ(standups[2].Title, "Standup déplacé");
    EXPECT_EQ(*standups[2].Start, DateTime::Of(2024, 4, 3, 12));
    EXPECT_EQ(*standups[2].Event, files[0]);
    // A Windows zone name without its VTIMEZONE is read through ICU's table.
    const CalendarFile windows =
        Event("DTSTART;TZID=Romance Standard Time:20240701T100000\nRRULE:FREQ=DAILY;COUNT=3\n");
    const auto july = Window(windows, At(2024, 7, 1), At(2024, 7, 4));
    ASSERT_EQ(july.size(), 3u);
    EXPECT_EQ(*july[2].Start, DateTime::Of(2024, 7, 3, 10));
    {
        LocalZone utc("UTC");
        EXPECT_EQ(*windows.Master().Start, DateTime::Of(2024, 7, 1, 8));
    }
    // A zone definition with DAYLIGHT rules does not make a single event repeat.
    EXPECT_EQ(Window(CalendarFile(Fixture("thunderbird-zoned.ics")), At(2024, 1, 1), At(2025, 1, 1)).size(),
              1u);
}

TEST(Occurrences, CancelledTransparentAndCancellation) {
    const CalendarFile free = Event("DTSTART:20240301T100000\nDTEND:20240301T110000\nTRANSP:TRANSPARENT\n");
    EXPECT_EQ(Window(free, At(2024, 3, 1), At(2024, 3, 2)).size(), 1u);
    EXPECT_TRUE(Window(free, At(2024, 3, 1), At(2024, 3, 2), true).empty());
    EXPECT_TRUE(
        Window(Event("DTSTART:20240301T100000\nstatus:cancelled\n"), At(2024, 3, 1), At(2024, 3, 2)).empty());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(Event("DTSTART:20240301T100000\n")
                     .Between(At(2024, 3, 1), At(2024, 3, 2), stop.get_token())
                     .ToVector(),
                 OperationCanceledException);
    EXPECT_THROW(CalendarFile("not a calendar").Between(At(2024, 3, 1), At(2024, 3, 2)).ToVector(),
                 InvalidDataException);
}

TEST(CalendarIndexTest, SimpleEventsAnswerFromTheirMasterEntry) {
    struct Case {
        const char* lines;
        bool simple;
    } cases[] = {
        {"DTSTART:20240301T100000\n", true},
        {"DTSTART:20240301T100000\nRRULE:FREQ=DAILY\n", false},
        {"DTSTART:20240301T100000\nRDATE:20240305T100000\n", false},
        {"DTSTART:20240301T100000\nexdate:20240305T100000\n", false},
        {"DTSTART:20240301T100000\nSTATUS:CANCELLED\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CalendarIndex::IsSimple(Event(c.lines)), c.simple) << c.lines;
    EXPECT_TRUE(CalendarIndex::IsSimple(CalendarFile(Fixture("thunderbird-zoned.ics"))));

    CalendarIndex index;
    const CalendarFile simple = Event("DTSTART:20240301T220000\nDTEND:20240302T020000\n");
    const CalendarFile cancelled = Event("DTSTART:20240301T100000\nSTATUS:CANCELLED\n");
    const CalendarFile daily = Event("DTSTART:20240301T080000\nRRULE:FREQ=DAILY\n");
    const auto view = index.Snapshot({simple, cancelled, daily});
    const auto entries = view.Between(simple, At(2024, 3, 2), At(2024, 3, 3)).ToVector();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(*entries[0].Start, DateTime::Of(2024, 3, 1, 22));  // as cached, not cut to the window
    EXPECT_TRUE(view.Between(simple, At(2024, 3, 2, 2), At(2024, 3, 3)).ToVector().empty());
    EXPECT_TRUE(view.Between(cancelled, At(2024, 3, 1), At(2024, 3, 2)).ToVector().empty());
    EXPECT_EQ(view.Between(daily, At(2024, 3, 4), At(2024, 3, 6)).ToVector().size(), 2u);
    // A file that is not part of the snapshot is expanded.
    EXPECT_EQ(
        view.Between(Event("DTSTART:20240304T080000\n"), At(2024, 3, 4), At(2024, 3, 5)).ToVector().size(),
        1u);
    // A broken simple file fails at every use, and a later snapshot does not touch an older view.
    const CalendarFile broken = Event("SUMMARY:sans début\n");
    const auto second = index.Snapshot({broken});
    EXPECT_THROW(second.Between(broken, At(2024, 1, 1), At(2025, 1, 1)), InvalidDataException);
    EXPECT_THROW(second.Between(broken, At(2024, 1, 1), At(2025, 1, 1)), InvalidDataException);
    EXPECT_EQ(view.Between(simple, At(2024, 3, 2), At(2024, 3, 3)).ToVector().size(), 1u);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(view.Between(simple, At(2024, 3, 2), At(2024, 3, 3), stop.get_token()),
                 OperationCanceledException);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

TEST(CalendarIndexTest, ViewsServeSeveralThreadsAlike) {
    // Zoned series share libical's system zones across threads; lazy entries are computed once.
    std::vector<CalendarFile> files;
    for (int i = 0; i < 40; ++i) {
        const std::string start =
            "202403" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + "T0930";
        files.push_back(CalendarFile(
            Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:t" + std::to_string(i) +
                 "\nDTSTART;TZID=America/Chicago:" + start + "00\nDTEND;TZID=America/Chicago:" + start +
                 "59\n" + (i % 2 ? "RRULE:FREQ=DAILY;COUNT=30\n" : "") + "END:VEVENT\nEND:VCALENDAR\n")));
    }
    CalendarIndex index;
    const auto view = index.Snapshot(files);
    auto count = [&] {
        std::size_t n = 0;
        for (const auto& file : files)
            n += view.Between(file, At(2024, 3, 1), At(2024, 4, 1)).ToVector().size();
        return n;
    };
    const std::size_t expected = count();
    std::vector<std::size_t> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = count(); });
    for (auto& thread : threads) thread.join();
    for (std::size_t n : seen) EXPECT_EQ(n, expected);
    EXPECT_GT(expected, 20u * 20u);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

// Expanded windows are kept between drawings: every answer must stay what a fresh walk of the file
// gives, after an edit of the file, under another zone of the clock, and in windows the index keeps
// no longer.
TEST(CalendarIndexTest, KeptWindowsAnswerAsAFreshWalk) {
    LocalZone paris("Europe/Paris");
    const CalendarFile daily = Event("DTSTART;TZID=America/New_York:20240301T080000\nRRULE:FREQ=DAILY\n");
    const CalendarFile edited = daily.WithRaw(
        Crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:e@test\nDTSTART;TZID=America/New_York:"
             "20240301T080000\nRRULE:FREQ=DAILY;INTERVAL=2\nEND:VEVENT\nEND:VCALENDAR\n"));
    CalendarIndex index;
    auto fresh = [](const CalendarFile& file, int day) {
        return file.Between(At(2024, 3, day), At(2024, 3, day + 7)).ToVector();
    };
    auto drawn = [&](const CalendarFile& file, int day) {
        return index.Snapshot({file}).Between(file, At(2024, 3, day), At(2024, 3, day + 7)).ToVector();
    };
    const auto first = drawn(daily, 4);
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(drawn(daily, 4), first);
    // The edit is another file value: its occurrences, not the kept ones.
    EXPECT_EQ(drawn(edited, 4), fresh(edited, 4));
    EXPECT_EQ(drawn(edited, 4).size(), 3u);  // the 5th, 7th and 9th
    // More windows than kept, then the first again.
    for (int day = 5; day < 5 + static_cast<int>(CalendarIndex::FileEntries::kWindows) + 1; ++day)
        EXPECT_EQ(drawn(daily, day), fresh(daily, day)) << day;
    EXPECT_EQ(drawn(daily, 4), first);
    {
        LocalZone tokyo("Asia/Tokyo");
        const auto shifted = drawn(daily, 4);
        EXPECT_EQ(shifted, fresh(daily, 4));
        EXPECT_NE(*shifted[0].Start, *first[0].Start);
    }
    EXPECT_EQ(drawn(daily, 4), first);

    // A walk that fails is not kept: it fails at each enumeration as the file's own walk does.
    const CalendarFile dense = Event("DTSTART:20240301T000000\nRRULE:FREQ=MINUTELY\n");
    const auto view = index.Snapshot({dense});
    for (int round = 0; round < 2; ++round)
        EXPECT_THROW(view.Between(dense, At(2024, 3, 1), At(2024, 3, 31)).ToVector(), InvalidDataException);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(view.Between(dense, At(2024, 3, 1), At(2024, 3, 2), stop.get_token()),
                 OperationCanceledException);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

// A drawing hands the index copies that share one text, the store hands equal texts read anew, and
// one text stands under two URLs: each file is answered as its own value, whichever copy asks.
TEST(CalendarIndexTest, TextsReadAgainAndOneTextUnderTwoUrls) {
    const auto again = [](const CalendarFile& file) { return file.WithRaw(std::string(file.Raw())); };
    const auto urls = [](const CalendarIndex::SnapshotView& view, const CalendarFile& file) {
        std::vector<std::optional<std::string>> seen;
        for (const DavEntry& e : view.Between(file, At(2024, 3, 4), At(2024, 3, 6))) seen.push_back(e.Event->Url());
        return seen;
    };
    using Urls = std::vector<std::optional<std::string>>;
    const std::string url = "https://dav.example/cal/b.ics";
    const CalendarFile simple = Event("DTSTART:20240304T100000\n");
    const CalendarFile daily = Event("DTSTART:20240301T080000\nRRULE:FREQ=DAILY\n");
    CalendarIndex index;
    const auto view = index.Snapshot({simple, simple.WithUrl(url), daily, daily.WithUrl(url)});
    for (const auto& file : {simple, again(simple)}) {
        EXPECT_EQ(urls(view, file), Urls{std::nullopt});
        EXPECT_EQ(urls(view, file.WithUrl(url)), Urls{url});
    }
    EXPECT_EQ(urls(view, again(daily)), Urls(2, std::nullopt));
    EXPECT_EQ(urls(view, daily.WithUrl(url)), Urls(2, url));
    EXPECT_EQ(urls(view, again(daily.WithUrl(url))), Urls(2, url));
    // The next snapshot of texts read again keeps what was worked out, under each file's own value.
    const auto next = index.Snapshot({again(simple).WithUrl(url), again(daily.WithUrl(url))});
    EXPECT_EQ(urls(next, simple.WithUrl(url)), Urls{url});
    EXPECT_EQ(urls(next, daily.WithUrl(url)), Urls(2, url));
    EXPECT_EQ(urls(next, daily), Urls(2, std::nullopt));  // not in the snapshot: walked as it stands
    // A broken file read again is the index's: its kept failure comes at the look-up, where a file the
    // index does not know would fail only when walked.
    const CalendarFile broken = Event("SUMMARY:sans début\n");
    const auto third = index.Snapshot({broken});
    EXPECT_THROW(third.Between(again(broken), At(2024, 1, 1), At(2025, 1, 1)), InvalidDataException);
    EXPECT_THROW(index.Snapshot({again(broken)}).Between(broken, At(2024, 1, 1), At(2025, 1, 1)),
                 InvalidDataException);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

// Many new files are read on several threads: each must still be answered as its own walk answers
// it, files the last snapshot knew among them, one given twice, broken ones failing as before.
TEST(CalendarIndexTest, ManyNewFilesReadTogetherAnswerAsTheirOwnWalk) {
    LocalZone paris("Europe/Paris");
    const char* kinds[] = {
        "DTSTART;TZID=America/New_York:202403{}T093000\nDTEND;TZID=America/New_York:202403{}T103000\n",
        "DTSTART;TZID=Asia/Kolkata:202403{}T233000\nDTEND;TZID=Europe/Paris:202403{}T010000\n",
        "DTSTART:202403{}T080000Z\nSUMMARY:UTC\n",
        "DTSTART:202403{}T080000\nLOCATION:Salle\\, 2\n",
        "DTSTART;VALUE=DATE:202403{}\n",
        "DTSTART;TZID=Europe/Berlin:202403{}T080000\nRRULE:FREQ=DAILY;COUNT=3\n",
        "DTSTART:202403{}T080000\nSTATUS:CANCELLED\n",
        "SUMMARY:sans début {}{}\n",
    };
    std::vector<CalendarFile> files;
    for (int i = 0; i < 1600; ++i) {
        std::string lines = kinds[i % std::size(kinds)];
        const std::string day = (i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
        for (std::size_t at; (at = lines.find("{}")) != std::string::npos;) lines.replace(at, 2, day);
        files.push_back(CalendarFile(Crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:many-" +
                                          std::to_string(i) + "\n" + lines + "END:VEVENT\nEND:VCALENDAR\n")));
    }
    files.push_back(files[3]);
    const auto walk = [](const CalendarFile& file, auto&& between) {
        try {
            return std::optional(between(file).ToVector());
        } catch (const InvalidDataException&) {
            return std::optional<std::vector<DavEntry>>();
        }
    };
    CalendarIndex index;
    // Half the files known from an earlier snapshot, the rest new.
    index.Snapshot(std::vector<CalendarFile>(files.begin(), files.begin() + 800));
    for (int round = 0; round < 2; ++round) {
        const auto view = index.Snapshot(files);
        std::size_t broken = 0;
        for (const auto& file : files) {
            const auto ours = walk(file, [&](const CalendarFile& f) { return view.Between(f, At(2024, 3, 5), At(2024, 3, 19)); });
            const auto own = walk(file, [](const CalendarFile& f) { return f.Between(At(2024, 3, 5), At(2024, 3, 19)); });
            // A broken file fails at the index's look-up (its kept failure), where its own walk only
            // finds nothing.
            const bool fails = file.Raw().find("DTSTART") == std::string::npos;
            ASSERT_EQ(ours, fails ? std::nullopt : own) << file.Raw();
            broken += fails ? 1 : 0;
        }
        EXPECT_EQ(broken, 200u);
    }
}

}  // namespace
}  // namespace tarnwick
