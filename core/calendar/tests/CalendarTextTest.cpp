// Reading and writing the raw text: working form, escapes, blocks, properties, the rewrite of a
// block, duplicated overrides, import, export and the check of restored text.
#include <gtest/gtest.h>

#include <set>

#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

TEST(CalendarText, WorkingFormJoinsFoldsAndEveryLineBreak) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"A:1\r\nB:2\r\n", "A:1\nB:2\n"},
        {"A:1\rB:2", "A:1\nB:2"},
        {"SUMMARY:Long\r\n  title\r\n\tend", "SUMMARY:Long titleend"},
        {"A:1\xC2\x85"
         "B:2\xE2\x80\xA8"
         "C:3\xE2\x80\xA9"
         "D:4\fE:5",
         "A:1\nB:2\nC:3\nD:4\nE:5"},
        {"A:caf\xC3\xA9\n x", "A:caf\xC3\xA9x"},
    };
    for (const auto& c : cases) EXPECT_EQ(CalendarFile::Lines(c.in), c.out) << c.in;
}

TEST(CalendarText, EscapeOrderAndFormat) {
    EXPECT_EQ(CalendarFile::Escape("a\\b;c,d\r\ne:f"), "a\\\\b\\;c\\,d\\ne:f");
    EXPECT_EQ(CalendarFile::Format("A:1\nB:2 \n\n"), "A:1\r\nB:2\r\n");
    EXPECT_EQ(
        CalendarFile::Wrap({"BEGIN:VEVENT\nUID:x\nEND:VEVENT"}),
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tarnwick//Calendar//FR\r\nBEGIN:VEVENT\r\nUID:x\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n");
    const std::string stamp = CalendarFile::Stamp();
    ASSERT_EQ(stamp.size(), 16u);
    EXPECT_EQ(stamp[8], 'T');
    EXPECT_EQ(stamp.back(), 'Z');
}

TEST(CalendarText, BlocksAndProperties) {
    const std::string working = CalendarFile::Lines(Fixture("thunderbird-zoned.ics"));
    const auto events = CalendarFile::Blocks(working, "VEVENT");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(CalendarFile::Blocks(working, "vtimezone").size(), 1u);
    EXPECT_EQ(CalendarFile::Prop(events[0], "summary"),
              "Réunion de l'équipe produit avec les partenaires de Lyon et de Grenoble");
    EXPECT_EQ(CalendarFile::Prop(events[0], "DTSTART"), "20240312T143000");
    // The first matching line counts, also inside the alarm; a quoted URL parameter keeps its tail.
    EXPECT_EQ(CalendarFile::Prop(
                  "BEGIN:VEVENT\nBEGIN:VALARM\nTRIGGER:-PT5M\nEND:VALARM\nTRIGGER:x\nEND:VEVENT", "TRIGGER"),
              "-PT5M");
    EXPECT_EQ(CalendarFile::Prop("ATTACH;FMTTYPE=\"a:b\":http://x", "ATTACH"), "b\":http://x");
    EXPECT_EQ(CalendarFile::Prop(events[0], "RRULE"), "");
    // An END line that does not close its line is no end of block.
    EXPECT_TRUE(CalendarFile::Blocks("BEGIN:VEVENT\nUID:1\nEND:VEVENTX", "VEVENT").empty());
}

TEST(CalendarText, RewriteKeepsNestedComponentsLast) {
    const std::string block =
        "BEGIN:VEVENT\nUID:1\nSUMMARY:Old\nBEGIN:VALARM\nACTION:DISPLAY\nEND:VALARM\nsummary:second\nX-A:"
        "1\nEND:VEVENT";
    EXPECT_EQ(
        CalendarFile::Rewrite(block, {"SUMMARY"}, {"SUMMARY:New"}),
        "BEGIN:VEVENT\nUID:1\nX-A:1\nSUMMARY:New\nBEGIN:VALARM\nACTION:DISPLAY\nEND:VALARM\nEND:VEVENT");
    EXPECT_THROW(CalendarFile::Rewrite("BEGIN:VEVENT\nBEGIN:VALARM\nEND:VEVENT", {}, {}),
                 InvalidDataException);
    EXPECT_THROW(CalendarFile::Rewrite("BEGIN:VEVENT\nEND:VALARM\nEND:VEVENT", {}, {}), InvalidDataException);
}

TEST(CalendarText, QueriesIgnoreZoneDefinitionRules) {
    const CalendarFile zoned(Fixture("thunderbird-zoned.ics"));
    EXPECT_FALSE(zoned.Repeats());  // the VTIMEZONE's RRULE lines do not count
    EXPECT_EQ(zoned.Id(), "4f9d2c1e-7a55-4c0b-9d7e-2b1f0c3a8e11");
    EXPECT_EQ(zoned.Rule(), "");
    EXPECT_FALSE(zoned.HasParticipants());
    const CalendarFile weekly(Fixture("outlook-weekly.ics"));
    EXPECT_TRUE(weekly.Repeats());
    EXPECT_EQ(weekly.Rule(), "FREQ=WEEKLY;BYDAY=MO");
    EXPECT_TRUE(
        CalendarFile(Crlf("BEGIN:VEVENT\nUID:x\nattendee;CN=A:mailto:a@b\nEND:VEVENT")).HasParticipants());
    EXPECT_THROW(CalendarFile("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n").Id(), InvalidOperationException);
}

TEST(CalendarText, ForEditCollapsesIdenticalOverridesAndRefusesDifferentOnes) {
    const std::string master = "BEGIN:VEVENT\nUID:s\nDTSTART:20240101T100000\nRRULE:FREQ=DAILY\nEND:VEVENT";
    const std::string over =
        "BEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240102T100000\nDTSTART:20240102T120000\nEND:VEVENT";
    const CalendarFile plain(CalendarFile::Wrap({master}));
    EXPECT_EQ(plain.ForEdit(), plain);
    const CalendarFile twice(CalendarFile::Wrap({master, over, over}), "https://dav/x.ics", "\"1\"");
    const CalendarFile cleaned = twice.ForEdit();
    EXPECT_EQ(cleaned.Raw(), CalendarFile::Wrap({master, over}));
    EXPECT_EQ(cleaned.Url(), twice.Url());
    std::string other = over;
    other.insert(other.find("END:VEVENT"), "SUMMARY:Autre\n");
    EXPECT_THROW(CalendarFile(CalendarFile::Wrap({master, over, other})).ForEdit(),
                 CalendarOccurrenceConflictException);
}

TEST(CalendarText, ImportGroupsByUidAndDetachesOrphanOverrides) {
    const auto result = CalendarFile::Import(Fixture("google-export.ics"));
    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.converted, 1);
    EXPECT_EQ(result.cancelled, 1);
    EXPECT_EQ(result.files[0].Id(), "series-one@google.com");
    EXPECT_EQ(CalendarFile::Blocks(CalendarFile::Lines(result.files[0].Raw()), "VEVENT").size(), 2u);
    const CalendarFile& orphan = result.files[1];
    const std::string uid = orphan.Id();
    EXPECT_EQ(uid.size(), 64u + 9u);
    EXPECT_EQ(uid.substr(64), "@tarnwick");
    EXPECT_NE(orphan.Raw().find("X-TARNWICK-ORIGINAL-UID:lost-series@google.com\r\n"), std::string::npos);
    EXPECT_NE(orphan.Raw().find("X-TARNWICK-RECURRENCE-ID:20240405T120000Z\r\n"), std::string::npos);
    EXPECT_EQ(orphan.Raw().find("\r\nRECURRENCE-ID"), std::string::npos);
    EXPECT_EQ(orphan.Master().Title, "Orpheline");
    // The same input gives the same identities.
    EXPECT_EQ(CalendarFile::Import(Fixture("google-export.ics")).files[1].Id(), uid);
    // An orphan listed twice is one event (two of one UID would clash on the server), and what an
    // import gives exports and imports back to as many events.
    const std::string orphanBlock =
        "BEGIN:VEVENT\nDTSTART:20240405T120000Z\nDTEND:20240405T130000Z\nDTSTAMP:20240320T101010Z\n"
        "UID:lost-series@google.com\nRECURRENCE-ID:20240405T120000Z\nSUMMARY:Orpheline\nEND:VEVENT";
    const auto once = CalendarFile::Import(CalendarFile::Wrap({orphanBlock, orphanBlock}));
    ASSERT_EQ(once.files.size(), 1u);
    EXPECT_EQ(once.files[0].Id(), uid);
    EXPECT_EQ(CalendarFile::Import(CalendarFile::Export(once.files)).files.size(), 1u);
    for (const auto& file : result.files) EXPECT_TRUE(ParsesCleanly(file.Raw()));

    EXPECT_THROW(
        {
            try {
                CalendarFile::Import(
                    "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID: \nDTSTART:20240101\nEND:VEVENT\nEND:VCALENDAR");
            } catch (const InvalidDataException& e) {
                EXPECT_EQ(e.Message(), "UID absent.");
                throw;
            }
        },
        InvalidDataException);
}

// A zone that lost its END:VTIMEZONE holds the events after it; copied into each file that names it, it
// gave those files a second event and failed the import.
TEST(CalendarText, ImportLeavesOutAZoneThatHoldsEvents) {
    const std::string text = CalendarFile::Wrap(
        {"BEGIN:VTIMEZONE\nTZID:Europe/Paris\nBEGIN:VEVENT\nUID:a@test\nDTSTART;TZID=Europe/Paris:20240301T100000\n"
         "SUMMARY:A\nEND:VEVENT\nEND:VTIMEZONE",
         "BEGIN:VEVENT\nUID:b@test\nDTSTART;TZID=Europe/Paris:20240302T100000\nSUMMARY:B\nEND:VEVENT"});
    const auto result = CalendarFile::Import(text);
    ASSERT_EQ(result.files.size(), 2u);
    for (const auto& file : result.files) {
        EXPECT_EQ(CalendarFile::Blocks(CalendarFile::Lines(file.Raw()), "VEVENT").size(), 1u) << file.Raw();
        EXPECT_EQ(file.Raw().find("VTIMEZONE"), std::string::npos) << file.Raw();
    }
    EXPECT_EQ(CalendarFile::Import(CalendarFile::Export(result.files)).files.size(), 2u);
}

TEST(CalendarText, ExportWritesEachZoneOnce) {
    const CalendarFile a(Fixture("thunderbird-zoned.ics"));
    std::string second = Fixture("thunderbird-zoned.ics");
    second.replace(second.find("4f9d2c1e"), 8, "0000aaaa");
    second.replace(second.find("TZNAME:CEST"), 11, "TZNAME:XXXX");
    const std::string text = CalendarFile::Export({a, CalendarFile(second)});
    const std::string working = CalendarFile::Lines(text);
    ASSERT_EQ(CalendarFile::Blocks(working, "VTIMEZONE").size(), 1u);
    EXPECT_NE(working.find("TZNAME:CEST"), std::string::npos);  // the first file's copy
    EXPECT_EQ(CalendarFile::Blocks(working, "VEVENT").size(), 2u);
    EXPECT_TRUE(ParsesCleanly(text));
}

TEST(CalendarText, ValidateForRestore) {
    const CalendarFile good(Fixture("google-export.ics"));
    const auto files = CalendarFile::Import(good.Raw()).files;
    EXPECT_EQ(files[0].ValidateForRestore("series-one@google.com").Title, "Standup");
    EXPECT_THROW(files[0].ValidateForRestore("other"), InvalidDataException);
    EXPECT_THROW(files[0].ValidateForRestore("  "), InvalidDataException);
    EXPECT_THROW(good.ValidateForRestore("series-one@google.com"), InvalidDataException);  // foreign UIDs
    const std::string unbalanced =
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:u\nDTSTART:20240101\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR";
    EXPECT_THROW(CalendarFile(unbalanced).ValidateForRestore("u"), InvalidDataException);
    EXPECT_THROW(CalendarFile("garbage").ValidateForRestore("u"), InvalidDataException);
}


TEST(CalendarText, CanonicalMeaningIgnoresWhatServersRewriteAndNothingElse) {
    const std::string zone =
        "BEGIN:VTIMEZONE\nTZID:Europe/Paris\nBEGIN:STANDARD\nDTSTART:19701025T030000\nTZOFFSETFROM:+0200\n"
        "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
        "DTSTART:19700329T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\n"
        "END:DAYLIGHT\nEND:VTIMEZONE\n";
    const auto calendar = [](const std::string& body) { return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//T//T//EN\n" + body + "END:VCALENDAR\n"; };
    const std::string original = calendar(
        zone + "BEGIN:VEVENT\nUID:c@x\nDTSTAMP:20240301T080000Z\nSUMMARY:Cours\nDTSTART;TZID=Europe/Paris:20240312T143000\n"
               "DTEND;TZID=Europe/Paris:20240312T160000\nRRULE:FREQ=WEEKLY;COUNT=10;BYDAY=TU\nEND:VEVENT\n"
               "BEGIN:VEVENT\nUID:c@x\nRECURRENCE-ID;TZID=Europe/Paris:20240319T143000\nDTSTAMP:20240301T080000Z\n"
               "SUMMARY:Cours déplacé\nDTSTART;TZID=Europe/Paris:20240319T163000\nDTEND;TZID=Europe/Paris:20240319T180000\n"
               "END:VEVENT\n");
    // As Radicale keeps it: properties and rule parts sorted, the override first, lines folded, the
    // zone written its own way with a location line.
    const std::string kept = calendar(
        "BEGIN:VEVENT\r\nDTEND;TZID=Europe/Paris:20240319T180000\r\nDTSTAMP:20240301T080000Z\r\n"
        "DTSTART;TZID=Europe/Paris:20240319T163000\r\nRECURRENCE-ID;TZID=Europe/Paris:20240319T143000\r\n"
        "SUMMARY:Cours d\r\n éplacé\r\nUID:c@x\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nDTEND;TZID=Europe/Paris:20240312T160000\r\n"
        "DTSTAMP:20240301T080000Z\r\nDTSTART;VALUE=DATE-TIME;TZID=Europe/Paris:20240312T143000\r\n"
        "RRULE:BYDAY=TU;COUNT=10;FREQ=WEEKLY\r\nSUMMARY:Cours\r\nUID:c@x\r\nEND:VEVENT\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nX-LIC-LOCATION:Europe/Paris\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
    const CalendarFile::Meaning meaning = CalendarFile::Canonical(original);
    EXPECT_EQ(meaning.Events.size(), 2u);
    EXPECT_EQ(meaning.Zones, std::set<std::string>{"Europe/Paris"});
    EXPECT_EQ(CalendarFile::Canonical(kept), meaning);
    // The same instants written in UTC mean the same.
    std::string utc = original;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"DTSTART;TZID=Europe/Paris:20240312T143000", "DTSTART:20240312T133000Z"},
                                   {"DTEND;TZID=Europe/Paris:20240312T160000", "DTEND:20240312T150000Z"}})
        utc.replace(utc.find(from), from.size(), to);
    EXPECT_EQ(CalendarFile::Canonical(utc), meaning);

    struct Change {
        const char* what;
        std::string from, to;
    } changes[] = {
        {"a changed title", "SUMMARY:Cours\n", "SUMMARY:Cours avancé\n"},
        {"an added property", "SUMMARY:Cours\n", "SUMMARY:Cours\nLOCATION:Amphi\n"},
        {"a dropped property", "DTSTAMP:20240301T080000Z\nSUMMARY:Cours\n", "SUMMARY:Cours\n"},
        {"another rule", "COUNT=10", "COUNT=9"},
        {"a moved start", "DTSTART;TZID=Europe/Paris:20240312T143000", "DTSTART;TZID=Europe/Paris:20240312T153000"},
        {"a lost override", "RECURRENCE-ID;TZID=Europe/Paris:20240319T143000", "RECURRENCE-ID;TZID=Europe/Paris:20240326T143000"},
        {"a parameter", "SUMMARY:Cours\n", "SUMMARY;LANGUAGE=fr:Cours\n"},
    };
    for (const Change& c : changes) {
        std::string changed = original;
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        EXPECT_NE(CalendarFile::Canonical(changed), meaning) << c.what;
    }
    // Every value of a list counts, and the list's split into lines does not.
    const std::string weekly = Fixture("weekly-zoned.ics");
    std::string later = weekly;
    later.replace(later.find("20240507T143000"), 15, "20240514T143000");
    EXPECT_NE(CalendarFile::Canonical(later), CalendarFile::Canonical(weekly));
    std::string split = weekly;
    split.replace(split.find(",20240507T143000"), 16, "\nEXDATE;TZID=Europe/Paris:20240507T143000");
    EXPECT_EQ(CalendarFile::Canonical(split), CalendarFile::Canonical(weekly));
    // Zones count by TZID: one more or one gone changes the meaning.
    EXPECT_NE(CalendarFile::Canonical(calendar(original.substr(original.find("BEGIN:VEVENT"), original.rfind("END:VCALENDAR") - original.find("BEGIN:VEVENT")))), meaning);
    EXPECT_THROW(CalendarFile::Canonical("not a calendar"), InvalidDataException);
}

}  // namespace
}  // namespace tarnwick
