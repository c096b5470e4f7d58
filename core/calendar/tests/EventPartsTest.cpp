#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "calendar/EventParts.h"

namespace tarnwick {
namespace {

constexpr const char* kUid = "weekly@test";

// A calendar of the given components (each a few lines without BEGIN/END, LF-separated), written with
// the given line end. The header is VERSION and PRODID unless given.
std::string Calendar(std::initializer_list<std::string> components, const std::string& end = "\r\n",
                     const std::string& header = "VERSION:2.0\nPRODID:-//Test//Parts//EN\n") {
    std::string text;
    const auto add = [&](const std::string& lines) {
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t stop = lines.find('\n', at);
            text += lines.substr(at, stop - at) + end;
            at = stop == std::string::npos ? lines.size() : stop + 1;
        }
    };
    add("BEGIN:VCALENDAR\n" + header);
    for (const auto& component : components) add("BEGIN:VEVENT\n" + component + "\nEND:VEVENT\n");
    add("END:VCALENDAR\n");
    return text;
}

// The master lines of a weekly timed event in UTC, with extra lines added before its end.
std::string Master(const std::string& more = "", const std::string& start = "DTSTART:20250106T090000Z",
                   const std::string& end = "DTEND:20250106T100000Z") {
    return std::string("UID:") + kUid + "\nDTSTAMP:20250101T000000Z\n" + start + "\n" + end +
           "\nSUMMARY:Point\nRRULE:FREQ=WEEKLY" + (more.empty() ? "" : "\n" + more);
}

std::string Override(const std::string& recurrence, const std::string& more = "") {
    return std::string("UID:") + kUid + "\nDTSTAMP:20250101T000000Z\n" + recurrence +
           "\nDTSTART:20250113T110000Z\nDTEND:20250113T120000Z\nSUMMARY:Point moved" + (more.empty() ? "" : "\n" + more);
}

TEST(EventPartsTest, SplitsHeaderMasterAndOverrides) {
    const std::string text = Calendar({Master("X-COLOR:red\nEXDATE:20250120T090000Z\nCATEGORIES:Work\nEXDATE:20250127T090000Z"),
                                       Override("RECURRENCE-ID:20250113T090000Z")});
    const std::optional<EventParts> parts = EventParts::Read(text, kUid);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->Header, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Parts//EN");
    EXPECT_EQ(parts->Master.Properties.at("SUMMARY"), "SUMMARY:Point");
    EXPECT_EQ(parts->Master.Properties.at("EXDATE"), "EXDATE:20250120T090000Z\r\nEXDATE:20250127T090000Z");
    EXPECT_EQ(parts->Master.Extra, "X-COLOR:red\r\nCATEGORIES:Work");
    EXPECT_TRUE(parts->Master.Raw.starts_with("BEGIN:VEVENT\r\nUID:weekly@test\r\n"));
    EXPECT_TRUE(parts->Master.Raw.ends_with("EXDATE:20250127T090000Z\r\nEND:VEVENT"));
    ASSERT_EQ(parts->Overrides.size(), 1u);
    const EventComponent& moved = parts->Overrides.at("RECURRENCE-ID:20250113T090000Z");
    EXPECT_EQ(moved.Properties.at("DTSTART"), "DTSTART:20250113T110000Z");
    EXPECT_EQ(moved.Extra, "");
    EXPECT_TRUE(text.find(moved.Raw) != std::string::npos);
}

TEST(EventPartsTest, LineEndsAndFoldingKeepTheLogicalLines) {
    const std::string folded = Master("DESCRIPTION:first part\n  and the rest\nsummary:never twice");
    // A lower-case summary is a second SUMMARY.
    EXPECT_FALSE(EventParts::Read(Calendar({folded}), kUid));
    const std::string plain = Master("DESCRIPTION:first part\n  and the rest");
    const std::optional<EventParts> crlf = EventParts::Read(Calendar({plain}, "\r\n"), kUid);
    const std::optional<EventParts> lf = EventParts::Read(Calendar({plain}, "\n"), kUid);
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf, lf);
    EXPECT_EQ(crlf->Master.Properties.at("DESCRIPTION"), "DESCRIPTION:first part\r\n  and the rest");
    // Text after the last line end, and stray line ends at the end, change nothing.
    EXPECT_EQ(EventParts::Read(Calendar({plain}, "\r\n") + "\r\n\n", kUid), crlf);
    const std::string lower = Calendar({std::string("UID:") + kUid +
                                        "\nDTSTAMP:20250101T000000Z\nDTSTART:20250106T090000Z\nDTEND:20250106T100000Z\n"
                                        "summary:lower"});
    const std::optional<EventParts> named = EventParts::Read(lower, kUid);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->Master.Properties.at("SUMMARY"), "summary:lower");
}

// Each shape outside the plain one gives no result (and never an error).
TEST(EventPartsTest, RefusesEveryOtherShape) {
    const std::string dateMaster = std::string("UID:") + kUid +
                                   "\nDTSTAMP:20250101T000000Z\nDTSTART;VALUE=DATE:20250106\nDTEND;VALUE=DATE:20250107\n"
                                   "SUMMARY:Day\nRRULE:FREQ=WEEKLY";
    const auto dateOverride = [](const std::string& recurrence) {
        return std::string("UID:") + kUid + "\nDTSTAMP:20250101T000000Z\n" + recurrence +
               "\nDTSTART;VALUE=DATE:20250114\nDTEND;VALUE=DATE:20250115\nSUMMARY:Day moved";
    };
    const std::string single = std::string("UID:") + kUid +
                               "\nDTSTAMP:20250101T000000Z\nDTSTART:20250106T090000Z\nDTEND:20250106T100000Z\nSUMMARY:Once";
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"alarm inside the event", Calendar({Master("BEGIN:VALARM\nTRIGGER:-PT5M\nACTION:DISPLAY\nEND:VALARM")}), false},
        {"time zone in the header",
         Calendar({Master()}, "\r\n", "VERSION:2.0\nBEGIN:VTIMEZONE\nTZID:Europe/Paris\nEND:VTIMEZONE\n"), false},
        {"method in the header", Calendar({Master()}, "\r\n", "VERSION:2.0\nMETHOD:PUBLISH\n"), false},
        {"sequence", Calendar({Master("SEQUENCE:2")}), false},
        {"status", Calendar({Master("STATUS:CONFIRMED")}), false},
        {"organizer", Calendar({Master("ORGANIZER:mailto:a@example.test")}), false},
        {"attendee, folded", Calendar({Master("ATTENDEE;CN=Bob:\n mailto:b@example.test")}), false},
        {"x-property", Calendar({Master("X-MOZ-GENERATION:3")}), true},
        {"stamp without Z", [&] {
             std::string text = Calendar({Master()});
             return text.replace(text.find("20250101T000000Z"), 16, "20250101T000000");
         }(), false},
        {"stamp with a zone", [&] {
             std::string text = Calendar({Master()});
             return text.replace(text.find("DTSTAMP:"), 8, "DTSTAMP;TZID=Europe/Paris:");
         }(), false},
        {"stamp not a date", [&] {
             std::string text = Calendar({Master()});
             return text.replace(text.find("20250101T000000Z"), 16, "20250231T000000Z");
         }(), false},
        {"range upper", Calendar({Master(), Override("RECURRENCE-ID;RANGE=THISANDFUTURE:20250113T090000Z")}), false},
        {"range lower", Calendar({Master(), Override("RECURRENCE-ID;range=thisandfuture:20250113T090000Z")}), false},
        {"override key in another form", Calendar({Master(), Override("RECURRENCE-ID:20250113T090000")}), false},
        {"override key with a zone", Calendar({Master(), Override("RECURRENCE-ID;TZID=Europe/Paris:20250113T090000Z")}),
         false},
        {"two overrides of one occurrence",
         Calendar({Master(), Override("RECURRENCE-ID:20250113T090000Z"), Override("RECURRENCE-ID:20250113T090000Z")}),
         false},
        {"override with a rule", Calendar({Master(), Override("RECURRENCE-ID:20250113T090000Z", "RRULE:FREQ=DAILY")}),
         false},
        {"two masters", Calendar({Master(), Master()}), false},
        {"only an override", Calendar({Override("RECURRENCE-ID:20250113T090000Z")}), false},
        {"date-only start, date key", Calendar({dateMaster, dateOverride("RECURRENCE-ID;VALUE=DATE:20250113")}), true},
        {"date-only start, timed key",
         Calendar({dateMaster, dateOverride("RECURRENCE-ID;VALUE=DATE:20250113T000000")}), false},
        {"date-only start, key without the parameter", Calendar({dateMaster, dateOverride("RECURRENCE-ID:20250113")}),
         false},
        {"date-only start, impossible date",
         Calendar({dateMaster, dateOverride("RECURRENCE-ID;VALUE=DATE:20250230")}), false},
        {"local start, local key",
         Calendar({Master("", "DTSTART;TZID=Europe/Paris:20250106T090000", "DTEND;TZID=Europe/Paris:20250106T100000"),
                   Override("RECURRENCE-ID;TZID=Europe/Paris:20250113T090000")}),
         true},
        {"non-recurring with an exception date", Calendar({single + "\nEXDATE:20250113T090000Z"}), false},
        {"non-recurring", Calendar({single}), true},
        {"non-recurring with an override", Calendar({single, Override("RECURRENCE-ID:20250106T090000Z")}), false},
        {"recurring by dates with an override",
         Calendar({single + "\nRDATE:20250113T090000Z", Override("RECURRENCE-ID:20250113T090000Z")}), true},
        {"another UID", [&] {
             std::string text = Calendar({Master()});
             return text.replace(text.find(kUid), std::string_view(kUid).size(), "other@test");
         }(), false},
        {"UID with parameters", [&] {
             std::string text = Calendar({Master()});
             return text.replace(text.find("UID:"), 4, "UID;X-A=1:");
         }(), false},
        {"missing DTEND", [&] {
             std::string text = Calendar({Master()});
             return text.erase(text.find("DTEND:"), 24);
         }(), false},
        {"two summaries", Calendar({Master("SUMMARY:Again")}), false},
        {"duration", Calendar({Master("DURATION:PT1H")}), false},
        {"last-modified", Calendar({Master("LAST-MODIFIED:20250101T000000Z")}), false},
        {"a line without a name", Calendar({Master("no colon here")}), false},
        {"a name with a space", Calendar({Master("X COLOR:red")}), false},
        {"folded line without a colon", Calendar({Master("X-COLOR\n :red")}), false},
        {"continuation first", " " + Calendar({Master()}), false},
        {"empty line inside", [&] {
             std::string text = Calendar({Master()});
             return text.insert(text.find("SUMMARY"), "\r\n");
         }(), false},
        {"lower-case BEGIN", [&] {
             std::string text = Calendar({Master()});
             return text.replace(0, 15, "begin:vcalendar");
         }(), false},
        {"another component after the event", [&] {
             std::string text = Calendar({Master()});
             return text.insert(text.rfind("END:VCALENDAR"), "BEGIN:VTODO\r\nEND:VTODO\r\n");
         }(), false},
        {"too short", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventParts::Read(c.text, kUid).has_value(), c.reads);
    }
}

}  // namespace
}  // namespace tarnwick
