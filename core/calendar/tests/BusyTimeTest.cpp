// Busy time of calendars, the blocks that copy it elsewhere, and the stored list of copies.
#include <gtest/gtest.h>

#include "calendar/AvailabilityCopy.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers
using Slot = CalendarFile::BusySlot;

// A wall clock on 4 March 2024 in the local zone, so the instant it stands for depends on the
// LocalZone set in the test.
DateTime At(int h, int mi = 0) {
    return DateTime::Of(2024, 3, 4, h, mi, 0, DateKind::Local);
}
// The same day in UTC, the kind in which busy slots come back; expected values are written with
// it.
DateTime Utc(int h, int mi = 0) {
    return DateTime::Of(2024, 3, 4, h, mi, 0, DateKind::Utc);
}

// Both times and extra must be whole lines ending in "\n", because END:VEVENT is appended right
// after them. Title and place carry the uid, so a slot's details tell which event it came from.
CalendarFile Event(const std::string& uid, const std::string& times, const std::string& extra = "") {
    return CalendarFile(Crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:" + uid + "\nSUMMARY:Réunion " +
                             uid + "\nLOCATION:Salle " + uid + "\n" + times + extra +
                             "END:VEVENT\nEND:VCALENDAR\n"));
}
// Times are decimal HHMM numbers: 930 gives 930 / 100 = 9 and 930 % 100 = 30, hence T093000. The
// result has no Z and no TZID, so the event floats and is read in the local zone. The two lines
// take 46 characters, well within the buffer.
CalendarFile Timed(const std::string& uid, int from, int to, const std::string& extra = "") {
    char times[80];
    std::snprintf(times, sizeof times, "DTSTART:20240304T%02d%02d00\nDTEND:20240304T%02d%02d00\n", from / 100,
                  from % 100, to / 100, to % 100);
    return Event(uid, times, extra);
}

// The default window runs from 00:00 to 23:00 local time, so an event of that day is clipped only
// when a test passes narrower bounds.
std::vector<Slot> Busy(const std::vector<CalendarFile>& files, bool details, DateTime from = At(0),
                       DateTime to = At(23)) {
    return CalendarFile::BusyRanges(files, from, to, {}, details);
}

TEST(BusyTime, MergingDependsOnSharedDetails) {
    LocalZone zone("UTC");
    // 9:00-10:00 and 9:30-11:00 overlap and become one slot 9:00-11:00. It stands for two events,
    // so it has neither title nor place although details are asked for.
    const auto overlap = Busy({Timed("a", 900, 1000), Timed("b", 930, 1100)}, true);
    EXPECT_EQ(overlap, (std::vector<Slot>{{Utc(9), Utc(11), std::nullopt, std::nullopt}}));
    // These two only touch at 10:00. Without details they merge into 9:00-11:00; with details they
    // stay apart, since merging would lose both titles.
    const std::vector<CalendarFile> backToBack{Timed("a", 900, 1000), Timed("b", 1000, 1100)};
    EXPECT_EQ(Busy(backToBack, false), (std::vector<Slot>{{Utc(9), Utc(11), std::nullopt, std::nullopt}}));
    EXPECT_EQ(Busy(backToBack, true), (std::vector<Slot>{{Utc(9), Utc(10), "Réunion a", "Salle a"},
                                                         {Utc(10), Utc(11), "Réunion b", "Salle b"}}));
    // Clipped to the window, and then without title.
    EXPECT_EQ(Busy({Timed("a", 800, 1000)}, true, At(9), At(12)),
              (std::vector<Slot>{{Utc(9), Utc(10), std::nullopt, std::nullopt}}));
    // A window must have some length: equal bounds throw instead of giving an empty list. The next
    // line shows that 367 days is too long.
    EXPECT_THROW(CalendarFile::BusyRanges({}, At(9), At(9), {}, false), ArgumentException);
    EXPECT_THROW(CalendarFile::BusyRanges({}, At(0), At(0).AddDays(367), {}, false), ArgumentException);
}

TEST(BusyTime, SlotsAreUtc) {
    LocalZone zone("Europe/Paris");
    // Paris is one hour ahead of UTC in early March, so a floating 09:00 becomes 08:00 UTC.
    const auto slots = Busy({Timed("a", 900, 1000)}, false);
    // ASSERT rather than EXPECT, because slots[0] is read next and an empty vector would make that
    // undefined.
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].From, Utc(8));
    EXPECT_EQ(slots[0].From.Kind(), DateKind::Utc);
}

TEST(BusyTime, WhatIsNotBusyAndWhatMayNotBeShown) {
    LocalZone zone("UTC");
    EXPECT_TRUE(
        Busy({Timed("t", 900, 1000, "TRANSP:TRANSPARENT\n"), Timed("c", 900, 1000, "STATUS:CANCELLED\n")},
             false)
            .empty());
    // Plain single events are read without libical; every way of writing transparency still counts.
    for (const auto& [extra, busy] : {std::pair{"transp:transparent\n", false}, {"TRANSP;X-A=1:OPAQUE\n", true},
                                      {"TRANSP;X-A=1:TRANSPARENT\n", false}, {"TRANSP:TRANS\n PARENT\n", false},
                                      {"TRANSP:OPAQUE\n", true}, {"Transp:Opaque\n", true}})
        EXPECT_EQ(Busy({Timed("t", 900, 1000, extra)}, false).size(), busy ? 1u : 0u) << extra;
    // One extra property line, and whether the event's title may then leave its calendar.
    struct Case {
        const char* extra;
        bool share;
    } cases[] = {
        {"", true},
        {"CLASS:PUBLIC\n", true},
        {"CLASS:CONFIDENTIAL\n", false},
        {"ATTENDEE:mailto:a@example.org\n", false},
        {"X-APPLE-PRIVATE:1\n", false},
        {"X-MICROSOFT-CDO-PRIVATE;X=1:TRUE\n", false},
    };
    // Checks the file's own answer and that BusyRanges follows it. An event that may not be shared
    // still takes its time: at(0) would throw if the slot were missing, and only the title is
    // absent.
    for (const auto& c : cases) {
        const CalendarFile file = Timed("a", 900, 1000, c.extra);
        EXPECT_EQ(file.CanShareDetails(), c.share) << c.extra;
        EXPECT_EQ(Busy({file}, true).at(0).Title.has_value(), c.share) << c.extra;
    }
    // A mirror counts as busy like other events, yet its details are not passed on. Once freed it
    // no longer takes any time.
    const CalendarFile mirror = Slot{Utc(9), Utc(10), std::nullopt, std::nullopt}.AsEvent("Indisponible");
    EXPECT_TRUE(mirror.IsMirror());
    EXPECT_FALSE(mirror.CanShareDetails());
    EXPECT_EQ(Busy({mirror}, false).size(), 1u);
    EXPECT_TRUE(Busy({CalendarFile::FreeMirror(mirror, "Libre")}, false).empty());
}

TEST(BusyTime, MissingAvailabilityCutsAroundTheTarget) {
    LocalZone zone("UTC");
    // Source 9:00-12:00 less target 10:00-11:00 leaves 9:00-10:00 and 11:00-12:00. The cut pieces
    // lose their title even with details on, while 14:00-15:00, untouched by the target, keeps its
    // own.
    const auto missing = CalendarFile::MissingAvailability({Timed("s", 900, 1200), Timed("u", 1400, 1500)},
                                                           {Timed("t", 1000, 1100)}, At(0), At(23), {}, true);
    EXPECT_EQ(missing, (std::vector<Slot>{{Utc(9), Utc(10), std::nullopt, std::nullopt},
                                          {Utc(11), Utc(12), std::nullopt, std::nullopt},
                                          {Utc(14), Utc(15), "Réunion u", "Salle u"}}));
    // One target slot covering two source slots, and a source wholly covered.
    const auto covered = CalendarFile::MissingAvailability({Timed("a", 900, 1000), Timed("b", 1030, 1130)},
                                                           {Timed("t", 800, 1100)}, At(0), At(23), {}, false);
    EXPECT_EQ(covered, (std::vector<Slot>{{Utc(11), Utc(11, 30), std::nullopt, std::nullopt}}));
}

TEST(BusyTime, BlocksMirrorsAndFreedMirrors) {
    // Without a title of its own, the slot's block takes the label passed to Block, with the comma
    // escaped as iCalendar text requires.
    const Slot plain{Utc(9), Utc(10), std::nullopt, std::nullopt};
    EXPECT_EQ(
        plain.Block("Occupé, absent", "20240301T000000Z", "u@tarnwick-availability"),
        "BEGIN:VEVENT\nUID:u@tarnwick-availability\nDTSTAMP:20240301T000000Z\nSUMMARY:Occupé\\, absent\n"
        "DTSTART:20240304T090000Z\nDTEND:20240304T100000Z\nTRANSP:OPAQUE\nEND:VEVENT");
    // The slot's own title wins over the label "x", and a block that shows a title is marked
    // CLASS:PRIVATE. The searched text runs on to DTSTART, so no other line may stand between
    // them.
    const Slot titled{Utc(9), Utc(10), "Déjeuner; client", ""};
    // No uid is passed here, so Block makes one ending in "@tarnwick".
    const std::string block = titled.Block("x", "20240301T000000Z");
    EXPECT_NE(block.find("\nSUMMARY:Déjeuner\\; client\nCLASS:PRIVATE\nDTSTART:"), std::string::npos);
    EXPECT_NE(block.find("@tarnwick\n"), std::string::npos);

    // The folder ends in two slashes on purpose: the URL below must have just one before the file
    // name.
    const CalendarFile mirror = Slot{Utc(9), Utc(10), "Rendez-vous", "Cabinet"}.Mirror(
        "Indisponible", "https://dav.example/cal/work//");
    // The uid is 32 characters followed by a fixed suffix; only those 32 form the file name.
    const std::string uid = mirror.Id();
    EXPECT_EQ(*mirror.Url(), "https://dav.example/cal/work/" + uid.substr(0, 32) + ".ics");
    EXPECT_EQ(uid.substr(32), "@tarnwick-availability");
    EXPECT_FALSE(mirror.ETag());
    EXPECT_TRUE(ParsesCleanly(mirror.Raw()));
    // Freeing keeps the ETag the mirror carried, drops the place and doubles the backslash of the
    // new title.
    const CalendarFile freed = CalendarFile::FreeMirror(mirror.WithETag("\"9\""), "Libre\\ici");
    EXPECT_EQ(freed.Raw().find("LOCATION"), std::string::npos);
    EXPECT_NE(freed.Raw().find("\r\nSUMMARY:Libre\\\\ici\r\n"), std::string::npos);
    EXPECT_NE(freed.Raw().find("\r\nTRANSP:TRANSPARENT\r\nSTATUS:CANCELLED\r\nSEQUENCE:1\r\n"),
              std::string::npos);
    EXPECT_EQ(freed.ETag(), "\"9\"");
    EXPECT_TRUE(ParsesCleanly(freed.Raw()));
    // An event that is not a mirror is refused, so freeing cannot strip a user's own appointment.
    EXPECT_THROW(CalendarFile::FreeMirror(Timed("a", 900, 1000), "x"), InvalidDataException);

    EXPECT_THROW(plain.AsEvent(" "), ArgumentException);
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas.
    // This slot ends before it starts; the next one is in order but has local times, and slots
    // must be UTC.
    EXPECT_THROW((Slot{Utc(10), Utc(9), std::nullopt, std::nullopt}.AsEvent("x")), ArgumentException);
    EXPECT_THROW((Slot{At(9), At(10), std::nullopt, std::nullopt}.AsEvent("x")), ArgumentException);
    // AsEvent gets no folder, so unlike Mirror it leaves the URL unset.
    EXPECT_FALSE(plain.AsEvent("x").Url());

    // Needed only from here on: the slots above are given in UTC, whereas Availability reads
    // floating events and a local window.
    LocalZone zone("UTC");
    // The count is that of the blocks written, here one per separate event. Each bears the given
    // label, and the events' own titles must not appear in the text.
    const auto [text, count] = CalendarFile::Availability({Timed("a", 900, 1000), Timed("b", 1200, 1300)},
                                                          At(0), At(23), "Indisponible", {});
    EXPECT_EQ(count, 2);
    EXPECT_EQ(CalendarFile::Blocks(CalendarFile::Lines(text), "VEVENT").size(), 2u);
    EXPECT_EQ(text.find("Réunion"), std::string::npos);
    EXPECT_TRUE(ParsesCleanly(text));
    EXPECT_THROW(CalendarFile::Availability({}, At(0), At(23), "", {}), ArgumentException);
}

TEST(BusyTime, AMirrorIsFreedWhateverItsLineEnds) {
    LocalZone zone("UTC");
    // This folder has no trailing slash, the other form Mirror has to accept.
    const CalendarFile mirror = Slot{Utc(9), Utc(10), "Rendez-vous", "Cabinet"}.Mirror("Indisponible", "https://d/c");
    std::string lf;
    for (char c : mirror.Raw())
        if (c != '\r') lf += c;
    // As servers hand copies back: LF or CR line ends, a folded title, a place with a parameter,
    // the TRANSP line dropped.
    std::string cr = lf;
    for (char& c : cr)
        if (c == '\n') c = '\r';
    std::string reworked = mirror.Raw();
    // The counts 19, 9 and 15 are the exact lengths of the replaced texts, the last including its
    // CRLF. If Mirror stopped writing one of them, find would give npos and replace or erase would
    // throw. The fold's line break and one space vanish on reading, so the title is still
    // "Rendez-vous".
    reworked.replace(reworked.find("SUMMARY:Rendez-vous"), 19, "SUMMARY:Rendez\r\n -vous");
    reworked.replace(reworked.find("LOCATION:"), 9, "LOCATION;LANGUAGE=fr:");
    reworked.erase(reworked.find("TRANSP:OPAQUE\r\n"), 15);
    for (const std::string& raw : {mirror.Raw(), lf, cr, reworked}) {
        const CalendarFile before = mirror.WithRaw(raw);
        // Each variant must first read as busy, even the one without TRANSP; otherwise the empty
        // result after freeing would prove nothing.
        ASSERT_EQ(Busy({before}, false).size(), 1u);
        const CalendarFile freed = CalendarFile::FreeMirror(before, "Libre");
        EXPECT_TRUE(Busy({freed}, false).empty()) << raw;
        EXPECT_EQ(freed.Raw().find("Cabinet"), std::string::npos) << freed.Raw();
        // Only the start of the title is searched, since in the folded variant the whole title
        // never stands in one piece.
        EXPECT_EQ(freed.Raw().find("Rendez"), std::string::npos) << freed.Raw();
        // The freed text has CRLF line ends even when the input had bare LF or CR.
        EXPECT_NE(freed.Raw().find("\r\nSUMMARY:Libre\r\n"), std::string::npos) << freed.Raw();
        EXPECT_EQ(freed.Id(), mirror.Id());
        EXPECT_EQ(freed.Url(), mirror.Url());
        EXPECT_TRUE(ParsesCleanly(freed.Raw()));
    }
}

TEST(AvailabilityJsonTest, ListRoundTripsWithUtcTimes) {
    const CalendarFile file =
        Slot{Utc(9), Utc(10), std::nullopt, std::nullopt}.Mirror("Indisponible", "https://d/c/");
    // One copy is known by its ETag, the other by a Graph event id, so both ways of naming a
    // stored copy go through the round trip.
    const std::vector<AvailabilityCopy> copies{
        {{Utc(9), Utc(10), std::nullopt, std::nullopt}, file.WithETag("\"e\"")},
        {{Utc(11), Utc(12), "Déjeuner", "Chez \"Paul\""}, file.WithGraphIds("G", std::nullopt)},
    };
    const std::string text = AvailabilityJson::Write(copies);
    // rfind with position 0 tests for a prefix. The comparison stops where the raw calendar text
    // begins.
    EXPECT_EQ(
        text.rfind(
            R"([{"Slot":{"From":"2024-03-04T09:00:00Z","To":"2024-03-04T10:00:00Z","Title":null,"Place":null},)"
            R"("File":{"Raw":)",
            0),
        0u);
    // The object closes right after "Repeats": a copy without a Graph id has no such key, rather
    // than a null one.
    EXPECT_NE(text.find(R"("ETag":"\"e\"","Repeats":false}})"), std::string::npos);
    EXPECT_NE(text.find(R"("Repeats":false,"GraphEventId":"G"})"), std::string::npos);
    const auto back = AvailabilityJson::Read(text);
    EXPECT_EQ(back, copies);
    EXPECT_EQ(back[0].Slot.From.Kind(), DateKind::Utc);
    EXPECT_EQ(AvailabilityJson::Write({}), "[]");
    EXPECT_TRUE(AvailabilityJson::Read("[]").empty());
    // Two slots that differ only by place are different slots.
    EXPECT_NE((Slot{Utc(9), Utc(10), "a", "x"}), (Slot{Utc(9), Utc(10), "a", "y"}));
    // "null" is valid JSON but not a list, hence InvalidDataException. Broken JSON and a time that
    // cannot be read both give FormatException.
    EXPECT_THROW(AvailabilityJson::Read("null"), InvalidDataException);
    EXPECT_THROW(AvailabilityJson::Read("{"), FormatException);
    EXPECT_THROW(AvailabilityJson::Read(R"([{"Slot":{"From":"x"},"File":{}}])"), FormatException);
}

}  // namespace
}  // namespace tarnwick
