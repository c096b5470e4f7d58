// The editor's repetition and Graph's recurrence objects: what Build writes, which series read from
// Graph count as simple, and the zone names the rule is written in.
#include <gtest/gtest.h>

#include "calendar/TimeZones.h"
#include "graph/GraphRecurrence.h"
#include "graph/MicrosoftOrganizer.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Fixes the local zone to Europe/Paris, so the expected Windows zone name does not depend on the
// machine. Rules are first turned into JSON and compared as exact text. That same JSON, completed
// the way a server would, is then read back through SimpleSchedule against a master event, and
// Matches compares a built object with a server's copy. The local zone is static state that two of
// the tests change, so it is set again before and after each test.
class GraphRecurrenceTest : public ::testing::Test {
  protected:
    void SetUp() override { TimeZones::SetLocalId("Europe/Paris"); }
    void TearDown() override { TimeZones::SetLocalId("Europe/Paris"); }
    // The end follows the kind of event: the next day for a whole-day one, 60 minutes later
    // otherwise.
    static DavEntry Master(DateTime start, bool allDay = false) {
        DavEntry entry;
        entry.Title = "Cours";
        entry.Start = start;
        entry.End = allDay ? start.AddDays(1) : start.AddMinutes(60);
        entry.AllDay = allDay;
        return entry;
    }
};

// Wednesday 6 January 2027, 09:00 local.
const DateTime kWednesday = DateTime::Of(2027, 1, 6, 9, 0, 0, DateKind::Local);

TEST_F(GraphRecurrenceTest, BuildWritesThePatternOfTheFirstOccurrence) {
    struct Case {
        GraphRecurrence rule;
        DateTime start;
        const char* json;
    };
    // The day members come from the start, not from the rule: 6 January 2027 gives "wednesday", 31
    // January gives dayOfMonth 31, 29 February 2028 gives dayOfMonth 29 and month 2. The last row
    // holds the largest accepted interval and count, 999 and 9999.
    const Case cases[] = {
        {{"WEEKLY", 1, std::nullopt}, kWednesday,
         R"({"pattern":{"type":"weekly","interval":1,"firstDayOfWeek":"monday","daysOfWeek":["wednesday"]},)"
         R"("range":{"type":"noEnd","startDate":"2027-01-06","recurrenceTimeZone":"Romance Standard Time"}})"},
        {{"MONTHLY", 2, 10}, DateTime::Of(2027, 1, 31, 8, 0, 0, DateKind::Local),
         R"({"pattern":{"type":"absoluteMonthly","interval":2,"dayOfMonth":31},)"
         R"("range":{"type":"numbered","startDate":"2027-01-31","recurrenceTimeZone":"Romance Standard Time",)"
         R"("numberOfOccurrences":10}})"},
        {{"YEARLY", 1, std::nullopt}, DateTime::Of(2028, 2, 29, 0, 0, 0, DateKind::Local),
         R"({"pattern":{"type":"absoluteYearly","interval":1,"dayOfMonth":29,"month":2},)"
         R"("range":{"type":"noEnd","startDate":"2028-02-29","recurrenceTimeZone":"Romance Standard Time"}})"},
        {{"DAILY", 999, 9999}, kWednesday,
         R"({"pattern":{"type":"daily","interval":999},"range":{"type":"numbered","startDate":"2027-01-06",)"
         R"("recurrenceTimeZone":"Romance Standard Time","numberOfOccurrences":9999}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.ToString());
        // The comparison is on text, so the order of the members counts as well as their values.
        EXPECT_EQ(GraphRecurrence::Build(c.rule, c.start, GraphRecurrence::Zone(false)).dump(), c.json);
    }
    // Each rule breaks one limit: intervals 0 and 1000 lie just outside 1 to 999, counts 0 and
    // 10000 just outside 1 to 9999. Frequency names are case-sensitive, so "daily" is refused
    // where "DAILY" passes.
    for (const GraphRecurrence& bad : {GraphRecurrence{"DAILY", 0, std::nullopt}, GraphRecurrence{"DAILY", 1000, std::nullopt},
                                       GraphRecurrence{"DAILY", 1, 0}, GraphRecurrence{"DAILY", 1, 10000},
                                       GraphRecurrence{"HOURLY", 1, std::nullopt}, GraphRecurrence{"daily", 1, std::nullopt}})
        EXPECT_THROW(GraphRecurrence::Build(bad, kWednesday, "UTC"), NotSupportedException) << bad.ToString();
}

TEST_F(GraphRecurrenceTest, ZoneNames) {
    EXPECT_EQ(GraphRecurrence::Zone(true), "UTC");
    EXPECT_EQ(GraphRecurrence::Zone(false), "Romance Standard Time");
    // Zone(false) follows the local id at the time of the call, so a changed id shows at once.
    TimeZones::SetLocalId("America/Los_Angeles");
    EXPECT_EQ(GraphRecurrence::Zone(false), "Pacific Standard Time");
    TimeZones::SetLocalId("UTC");
    EXPECT_EQ(GraphRecurrence::Zone(false), "UTC");
}

TEST_F(GraphRecurrenceTest, OnlySeriesTheEditorWouldWriteAreSimple) {
    const auto served = [](const GraphRecurrence& rule, DateTime start, const std::string& zone) {
        // What Graph answers: the members written, and the ones it fills in itself.
        json recurrence = json::parse(GraphRecurrence::Build(rule, start, zone).dump());
        // emplace adds a member only where it is missing. A weekly rule therefore keeps its own
        // daysOfWeek and firstDayOfWeek and gains index, month 0 and dayOfMonth 0; a rule with 10
        // occurrences keeps its 10.
        recurrence["pattern"].emplace("index", "first");
        recurrence["pattern"].emplace("month", 0);
        recurrence["pattern"].emplace("dayOfMonth", 0);
        recurrence["pattern"].emplace("daysOfWeek", json::array());
        recurrence["pattern"].emplace("firstDayOfWeek", "sunday");
        recurrence["range"].emplace("endDate", "0001-01-01");
        recurrence["range"].emplace("numberOfOccurrences", 0);
        return recurrence;
    };
    const GraphRecurrence weekly{"WEEKLY", 1, std::nullopt}, monthly{"MONTHLY", 1, 10};
    const std::string paris = "Romance Standard Time";
    EXPECT_EQ(MicrosoftOrganizer::SimpleSchedule(served(weekly, kWednesday, paris), Master(kWednesday)), weekly);
    const DateTime the31st = DateTime::Of(2027, 1, 31, 8, 0, 0, DateKind::Local);
    EXPECT_EQ(MicrosoftOrganizer::SimpleSchedule(served(monthly, the31st, paris), Master(the31st)), monthly);
    const DateTime leapDay = DateTime::Of(2028, 2, 29, 0, 0, 0, DateKind::Local);
    const GraphRecurrence yearly{"YEARLY", 1, std::nullopt};
    // A whole-day series counts as simple with its range in UTC, although the local zone is Paris.
    EXPECT_EQ(MicrosoftOrganizer::SimpleSchedule(served(yearly, leapDay, "UTC"), Master(leapDay, true)), yearly);

    struct Case {
        const char* what;
        std::function<void(json&)> change;
        // The default lets a row change the JSON alone; the last row does the reverse and moves
        // the master by 30 seconds.
        DateTime start = kWednesday;
    };
    // Each row spoils one thing in a series that was accepted above, so a failure points at one
    // check. "numbered without a count" works because the weekly rule has no count and the
    // filled-in numberOfOccurrences is 0.
    const Case cases[] = {
        {"Monday and Wednesday", [](json& r) { r["pattern"]["daysOfWeek"] = {"monday", "wednesday"}; }},
        {"weeks from Sunday", [](json& r) { r["pattern"]["firstDayOfWeek"] = "sunday"; }},
        {"a relative monthly pattern", [](json& r) { r["pattern"]["type"] = "relativeMonthly"; }},
        {"an end date", [](json& r) { r["range"]["type"] = "endDate"; }},
        {"interval 0", [](json& r) { r["pattern"]["interval"] = 0; }},
        {"interval 1,000", [](json& r) { r["pattern"]["interval"] = 1000; }},
        {"interval as text", [](json& r) { r["pattern"]["interval"] = "1"; }},
        {"numbered without a count", [](json& r) { r["range"]["type"] = "numbered"; }},
        {"another zone than the computer's", [](json& r) { r["range"]["recurrenceTimeZone"] = "Tokyo Standard Time"; }},
        {"another first day", [](json& r) { r["range"]["startDate"] = "2027-01-13"; }},
        {"a master at 09:00:30", [](json&) {}, kWednesday.AddSeconds(30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so that changes do not add up.
        json recurrence = served(weekly, kWednesday, paris);
        c.change(recurrence);
        EXPECT_EQ(MicrosoftOrganizer::SimpleSchedule(recurrence, Master(c.start)), std::nullopt);
    }
    // A missing member throws, whereas an unsupported value gives an empty result. Callers have to
    // handle both.
    EXPECT_THROW(MicrosoftOrganizer::SimpleSchedule(json{{"pattern", json::object()}}, Master(kWednesday)),
                 KeyNotFoundException);
    DavEntry open = Master(kWednesday);
    open.End.reset();
    EXPECT_THROW(MicrosoftOrganizer::SimpleSchedule(served(weekly, kWednesday, paris), open), InvalidOperationException);
    // A machine whose zone has no Windows name sees no series as simple.
    TimeZones::SetLocalId("Antarctica/Troll");
    // The check depends on the zone table: it runs only if the table has no Windows name for this
    // zone.
    if (!TimeZones::WindowsFromIana("Antarctica/Troll"))
        EXPECT_EQ(MicrosoftOrganizer::SimpleSchedule(served(weekly, kWednesday, paris), Master(kWednesday)), std::nullopt);
}

TEST_F(GraphRecurrenceTest, MatchesComparesWhatWasWritten) {
    // The built object keeps its writing order while the parsed copy sorts its keys, so a match
    // here also shows that order does not matter.
    const ordered_json built = GraphRecurrence::Build({"MONTHLY", 1, std::nullopt}, kWednesday, "UTC");
    json server = json::parse(built.dump());
    EXPECT_TRUE(GraphRecurrence::Matches(built, &server));
    server["pattern"]["interval"] = 1.0;  // numbers by value
    EXPECT_TRUE(GraphRecurrence::Matches(built, &server));
    server["pattern"]["interval"] = 2;
    EXPECT_FALSE(GraphRecurrence::Matches(built, &server));
    server = json::parse(built.dump());
    // A member that was written but is absent from the server's copy is a difference.
    server["range"].erase("recurrenceTimeZone");
    EXPECT_FALSE(GraphRecurrence::Matches(built, &server));
    // JSON that is not an object simply does not match; a null pointer is a caller's error and
    // throws.
    const json text = "pattern";
    EXPECT_FALSE(GraphRecurrence::Matches(built, &text));
    EXPECT_THROW(GraphRecurrence::Matches(built, nullptr), InvalidOperationException);
    EXPECT_EQ((GraphRecurrence{"DAILY", 2, std::nullopt}), (GraphRecurrence{"DAILY", 2, std::nullopt}));
    // No count and a count of 0 are different rules, even though Build refuses the second.
    EXPECT_NE((GraphRecurrence{"DAILY", 2, std::nullopt}), (GraphRecurrence{"DAILY", 2, 0}));
    EXPECT_EQ(std::hash<GraphRecurrence>{}({"DAILY", 2, 3}), std::hash<GraphRecurrence>{}({"DAILY", 2, 3}));
}

}  // namespace
}  // namespace tarnwick
