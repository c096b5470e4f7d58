// The stored JSON of cached entries: exact bytes, stable rewriting, and what reading accepts.
#include <gtest/gtest.h>

#include "calendar/DavJson.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

ContactCard Ada() {
    return ContactCard({{"FN", "Ada Lovelace"}, {"N.0", "Lovelace"}, {"N.1", "Ada"}, {"EMAIL", "ada@example.org"}},
                       "https://dav.example/books/a/ada.vcf", "\"7\"", "BEGIN:VCARD\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n");
}

constexpr const char* kAdaJson =
    R"({"Fields":{"FN":"Ada Lovelace","N.0":"Lovelace","N.1":"Ada","EMAIL":"ada@example.org"},)"
    R"("Url":"https://dav.example/books/a/ada.vcf","ETag":"\"7\"",)"
    R"("Original":"BEGIN:VCARD\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n",)"
    R"("Summary":"ada@example.org","FullName":"Ada Lovelace","Display":"Ada Lovelace"})";

TEST(DavJsonTest, EntriesAreWrittenByteForByte) {
    LocalZone zone("Europe/Paris");
    const std::string raw = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e@x\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    DavEntry event{"Réunion \"budget\"", "Salle\t2", DateTime::Of(2024, 3, 4, 9, 0, 0, DateKind::Local),
                   DateTime::Of(2024, 7, 4, 10, 0, 0, DateKind::Local), false, std::nullopt,
                   CalendarFile(raw, "https://dav.example/cal/e.ics", "W/\"1\"").WithGraphIds("G1", std::nullopt)};
    DavEntry allDay{"Congés", "", DateTime::Of(2024, 3, 4), DateTime::Of(2024, 3, 5), true, std::nullopt,
                    CalendarFile("x")};
    DavEntry utc{"U", "", DateTime::Of(2024, 3, 4, 8, 0, 0, DateKind::Utc), std::nullopt};
    DavEntry contact{"Ada Lovelace", "ada@example.org", std::nullopt, std::nullopt, false, Ada(), std::nullopt};
    DavEntry graph = contact;
    graph.Contact = ContactCard();
    graph.GraphContactId = "AAMk=";
    DavEntry folder = graph;
    folder.GraphFolder = MicrosoftContactFolder{"F1", "Famille"};

    const struct {
        const char* name;
        const DavEntry& entry;
        std::string json;
    } cases[] = {
        {"event, local times with their offsets (winter, summer), Graph id",
         event,
         R"({"Title":"Réunion \"budget\"","Detail":"Salle\t2","Start":"2024-03-04T09:00:00+01:00",)"
         R"("End":"2024-07-04T10:00:00+02:00","AllDay":false,"Contact":null,"Event":{"Raw":"BEGIN:VCALENDAR\r\n)"
         R"(BEGIN:VEVENT\r\nUID:e@x\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",)"
         R"("Url":"https://dav.example/cal/e.ics","ETag":"W/\"1\"","Repeats":true,"GraphEventId":"G1"}})"},
        {"all-day event, floating dates",
         allDay,
         R"({"Title":"Congés","Detail":"","Start":"2024-03-04T00:00:00","End":"2024-03-05T00:00:00",)"
         R"("AllDay":true,"Contact":null,"Event":{"Raw":"x","Url":null,"ETag":null,"Repeats":false}})"},
        {"UTC start, no end, no item",
         utc,
         R"({"Title":"U","Detail":"","Start":"2024-03-04T08:00:00Z","End":null,"AllDay":false,"Contact":null,)"
         R"("Event":null})"},
        {"contact", contact,
         R"({"Title":"Ada Lovelace","Detail":"ada@example.org","Start":null,"End":null,"AllDay":false,"Contact":)" +
             std::string(kAdaJson) + R"(,"Event":null})"},
        {"Graph contact of the main list",
         graph,
         R"({"Title":"Ada Lovelace","Detail":"ada@example.org","Start":null,"End":null,"AllDay":false,)"
         R"("Contact":{"Fields":{},"Url":null,"ETag":null,"Original":null,"Summary":"","FullName":"",)"
         R"("Display":"Sans nom"},"Event":null,"GraphContactId":"AAMk="})"},
        {"Graph contact of a chosen folder",
         folder,
         R"({"Title":"Ada Lovelace","Detail":"ada@example.org","Start":null,"End":null,"AllDay":false,)"
         R"("Contact":{"Fields":{},"Url":null,"ETag":null,"Original":null,"Summary":"","FullName":"",)"
         R"("Display":"Sans nom"},"Event":null,"GraphContactId":"AAMk=","GraphFolder":{"Id":"F1","Name":"Famille"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DavJson::Write(c.entry), c.json);
        // Read back and written again: the same bytes, and the same value.
        const DavEntry back = DavJson::ReadEntry(c.json);
        EXPECT_EQ(DavJson::Write(back), c.json);
        EXPECT_EQ(back.Title, c.entry.Title);
        EXPECT_EQ(back.Start, c.entry.Start);
        EXPECT_EQ(back.Start ? back.Start->Kind() : DateKind::Unspecified,
                  c.entry.Start ? c.entry.Start->Kind() : DateKind::Unspecified);
        EXPECT_EQ(back.Event, c.entry.Event);
        EXPECT_EQ(back.GraphContactId, c.entry.GraphContactId);
        EXPECT_EQ(back.GraphFolder, c.entry.GraphFolder);
    }
    EXPECT_EQ(DavJson::Write(std::vector<DavEntry>{}), "[]");
    EXPECT_EQ(DavJson::Write(std::vector<DavEntry>{utc, utc}),
              "[" + DavJson::Write(utc) + "," + DavJson::Write(utc) + "]");
    EXPECT_EQ(DavJson::Write(Ada()), kAdaJson);
    EXPECT_EQ(DavJson::WriteStrings({"b", "", "a\"é"}), R"(["b","","a\"é"])");
}

TEST(DavJsonTest, AnOffsetFromAnotherZoneReadsAsTheSameInstantInLocalTime) {
    LocalZone zone("Europe/Paris");
    const DavEntry entry = DavJson::ReadEntry(R"({"Title":"x","Start":"2024-03-04T08:00:00.5-05:00"})");
    ASSERT_TRUE(entry.Start);
    EXPECT_EQ(entry.Start->Kind(), DateKind::Local);
    EXPECT_EQ(*entry.Start, DateTime::Of(2024, 3, 4, 14, 0, 0));
    EXPECT_NE(DavJson::Write(entry).find(R"("Start":"2024-03-04T14:00:00+01:00")"), std::string::npos);
    // Kinds are not part of the value: equal entries, equal hashes.
    DavEntry utc = entry;
    utc.Start = entry.Start->WithKind(DateKind::Utc);
    EXPECT_EQ(utc, entry);
    EXPECT_EQ(std::hash<DavEntry>{}(utc), std::hash<DavEntry>{}(entry));
}

TEST(DavJsonTest, StoredCardsComeBackAsTheSameText) {
    // Stale computed members, unknown members, another escaping and white space do not matter on
    // reading; writing what was read gives the canonical text, so a stored card compares equal.
    const std::string stale =
        R"({ "Unknown": [1, {"a": 2}], "Fields": {"FN": "Ada Lovelace", "N.0": "Lovelace", "N.1": "Ada",)"
        R"( "EMAIL": "ada\u0040example.org"}, "Url": "https:\/\/dav.example\/books\/a\/ada.vcf", "ETag": "\"7\"",)"
        R"( "Original": "BEGIN:VCARD\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n", "Summary": "old", "FullName": "old",)"
        R"( "Display": "old" })";
    EXPECT_EQ(DavJson::Write(DavJson::ReadCard(stale)), kAdaJson);
    EXPECT_EQ(DavJson::Write(DavJson::ReadCard(kAdaJson)), kAdaJson);
    const DavEntry stored = DavJson::ReadEntry(R"({"Title":"t","Event":{"Raw":"x","Repeats":true}})");
    EXPECT_FALSE(stored.Event->Repeats());
    EXPECT_FALSE(stored.Contact);
    EXPECT_FALSE(stored.AllDay);
    // Control characters and malformed UTF-8 are written one fixed way.
    DavEntry odd{std::string("a\x01" "b\xff"), "\\/"};
    EXPECT_EQ(DavJson::Write(odd), R"({"Title":"a\u0001b�","Detail":"\\/","Start":null,"End":null,)"
                                   R"("AllDay":false,"Contact":null,"Event":null})");
    EXPECT_EQ(DavJson::Write(odd), DavJson::Write(odd));
}

TEST(DavJsonTest, NullListsAreEmptyAndWrongTypesFail) {
    EXPECT_TRUE(DavJson::ReadEntries("null").empty());
    EXPECT_TRUE(DavJson::ReadEntries("[]").empty());
    EXPECT_TRUE(DavJson::ReadStrings("null").empty());
    EXPECT_EQ(DavJson::ReadStrings(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
    for (const char* bad : {"", "[", "{}", "[1]", R"([{"Title":3}])", R"([{"AllDay":"yes"}])",
                            R"([{"Start":"4 mars"}])", R"([{"Start":12}])", R"([{"Contact":"x"}])",
                            R"([{"Contact":{"Fields":{"FN":1}}}])", R"([{"Event":[]}])",
                            R"([{"GraphFolder":"F"}])"})
        EXPECT_THROW(DavJson::ReadEntries(bad), FormatException) << bad;
    EXPECT_THROW(DavJson::ReadStrings("[1]"), FormatException);
    EXPECT_THROW(DavJson::ReadCard("[]"), FormatException);
}

}  // namespace
}  // namespace tarnwick
