// Google Calendar and Microsoft Graph events to and from calendar files, over golden fixtures.
#include <gtest/gtest.h>

#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/ICalendar.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using namespace testing;  // the calendar test helpers

std::vector<json> Instances(const json& fixture) {
    return fixture["instances"].get<std::vector<json>>();
}

TEST(GoogleEvents, SeriesWithMovedAndCancelledInstancesMatchesItsGoldenText) {
    LocalZone zone("America/Los_Angeles");
    const json fixture = json::parse(Fixture("google-series.json"));
    const CalendarFile file =
        CalendarFile::FromGoogle(fixture["event"], Instances(fixture), "https://www.googleapis.com/x");
    EXPECT_EQ(file.Raw(), Fixture("google-series.ics"));
    EXPECT_EQ(file.Url(), "https://www.googleapis.com/x");
    EXPECT_EQ(file.ETag(), "\"3412876543210000\"");
    EXPECT_TRUE(ParsesCleanly(file.Raw()));
}

TEST(GoogleEvents, ZonesDatesAndRefusals) {
    json event = {{"id", "abc"},
                  {"start", {{"dateTime", "2024-03-04T10:00:00+01:00"}, {"timeZone", "Europe/Nowhere"}}},
                  {"end", {{"dateTime", "2024-03-04T11:00:00+01:00"}}}};
    auto text = [](const json& e, std::vector<json> instances = {}) {
        return CalendarFile::Lines(CalendarFile::FromGoogle(e, instances, std::nullopt).Raw());
    };
    EXPECT_NE(text(event).find("\nDTSTART:20240304T090000Z\n"), std::string::npos);  // unknown zone: UTC
    EXPECT_NE(text(event).find("\nUID:abc@google\n"), std::string::npos);
    event["start"]["timeZone"] = "Europe/Paris ";
    EXPECT_NE(text(event).find("\nDTSTART:20240304T090000Z\n"),
              std::string::npos);  // a blank is not a zone name
    const json allDay = {{"id", "d"}, {"start", {{"date", "2024-07-01"}}}, {"end", {{"date", "2024-07-03"}}}};
    EXPECT_NE(text(allDay).find("\nDTSTART;VALUE=DATE:20240701\nDTEND;VALUE=DATE:20240703\n"),
              std::string::npos);

    json series = allDay;
    series["recurrence"] = {"RRULE:FREQ=DAILY"};
    EXPECT_THROW(text(series, {json{{"id", "d_1"}, {"status", "cancelled"}}}), KeyNotFoundException);
    series["recurrence"] = {"RRULE:FREQ=DAILY\r\nATTENDEE:mailto:x@y"};
    EXPECT_THROW(text(series), InvalidDataException);
    series["recurrence"] = {"X-RULE:FREQ=DAILY"};
    EXPECT_THROW(text(series), InvalidDataException);
    EXPECT_THROW(text(json{{"id", "n"}}), KeyNotFoundException);
    EXPECT_THROW(
        text(json{{"id", "n"}, {"start", {{"date", "2024-7-1"}}}, {"end", {{"date", "2024-07-02"}}}}),
        FormatException);
}

TEST(GoogleEvents, RawEventIdCannotAddLines) {
    const json event = {{"id", "evil\r\nATTENDEE:mailto:spy@example.org\nX-A\x01"},
                        {"recurringEventId", "parent"},
                        {"start", {{"date", "2024-07-01"}}},
                        {"end", {{"date", "2024-07-02"}}}};
    const CalendarFile file = CalendarFile::FromGoogle(event, {}, std::nullopt);
    EXPECT_EQ(file.Id(), "evilATTENDEE:mailto:spy@example.orgX-A@google");
    EXPECT_FALSE(file.HasParticipants());
    EXPECT_TRUE(ParsesCleanly(file.Raw()));
}

TEST(GoogleEvents, ImportBodyMatchesItsGoldenJson) {
    const CalendarFile file(Fixture("google-import.ics"));
    EXPECT_EQ(CalendarFile::GoogleBody(file, true).dump() + "\n", Fixture("google-import.json"));
    EXPECT_EQ(
        CalendarFile::GoogleBody(file, false).dump(),
        R"({"summary":"Atelier","location":"","start":{"dateTime":"2024-06-03T07:00:00Z","timeZone":"Europe/Paris"},)"
        R"("end":{"dateTime":"2024-06-03T09:00:00Z","timeZone":"Europe/Paris"},"recurrence":["RRULE:FREQ=WEEKLY;COUNT=4"]})");
    EXPECT_FALSE(CalendarFile::CheckGoogleCopy(file));
    EXPECT_TRUE(
        CalendarFile::EquivalentGoogleCopy(file, CalendarFile(Fixture("google-import.ics"), "https://g/x")));
    EXPECT_THROW(CalendarFile::CheckGoogleCopy(CalendarFile(Fixture("thunderbird-zoned.ics"))),
                 NotSupportedException);
    const auto overrides =
        CalendarFile::FromGoogle(json::parse(Fixture("google-series.json"))["event"],
                                 Instances(json::parse(Fixture("google-series.json"))), std::nullopt);
    EXPECT_THROW(CalendarFile::GoogleBody(overrides, true), NotSupportedException);

    // A floating event is sent with the machine's zone name.
    LocalZone zone("Europe/Rome");
    const CalendarFile floating(
        Crlf("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:f\nDTSTART:20240101T100000\n"
             "DTEND:20240101T110000\nEND:VEVENT\nEND:VCALENDAR\n"));
    EXPECT_EQ(CalendarFile::GoogleBody(floating, true)["start"].dump(),
              R"({"dateTime":"2024-01-01T10:00:00","timeZone":"Europe/Rome"})");
    EXPECT_EQ(CalendarFile::GoogleBody(floating, true).count("recurrence"), 0u);
}

TEST(GoogleEvents, ChangesBecomeTheSmallestUpdate) {
    const json fixture = json::parse(Fixture("google-series.json"));
    json event = fixture["event"];
    const CalendarFile stored = CalendarFile::FromGoogle(event, {}, std::nullopt);
    // Only the title.
    event["summary"] = "Cours de violon";
    auto [slot, body] = CalendarFile::GoogleChange(CalendarFile::FromGoogle(event, {}, std::nullopt), stored);
    EXPECT_FALSE(slot);
    EXPECT_EQ(body->dump(), R"({"summary":"Cours de violon"})");
    // One added EXDATE cancels that instance.
    std::string raw = stored.Raw();
    raw.insert(raw.find("END:VEVENT"), "EXDATE;TZID=Europe/Paris:20240325T100000\r\n");
    auto [cancel, none] = CalendarFile::GoogleChange(stored.WithRaw(raw), stored);
    EXPECT_EQ(cancel, "2024-03-25T09:00:00Z");
    EXPECT_FALSE(none);
    // One changed override changes that instance with its four properties.
    const CalendarFile withOverride =
        CalendarFile::FromGoogle(fixture["event"], Instances(fixture), std::nullopt);
    std::string moved = withOverride.Raw();
    moved.replace(moved.find("DTSTART;TZID=Europe/Paris:20240311T140000"), 41,
                  "DTSTART;TZID=Europe/Paris:20240311T150000");
    auto [instance, payload] = CalendarFile::GoogleChange(withOverride.WithRaw(moved), withOverride);
    EXPECT_EQ(instance, "2024-03-11T09:00:00Z");
    EXPECT_EQ(payload->dump(), R"j({"summary":"Cours de piano (décalé)","location":"",)j"
                               R"j("start":{"dateTime":"2024-03-11T14:00:00Z","timeZone":"Europe/Paris"},)j"
                               R"j("end":{"dateTime":"2024-03-11T14:00:00Z","timeZone":"Europe/Paris"}})j");
    // Another recurrence change is refused.
    std::string rdate = stored.Raw();
    rdate.insert(rdate.find("END:VEVENT"), "RDATE;TZID=Europe/Paris:20240327T100000\r\n");
    EXPECT_THROW(CalendarFile::GoogleChange(stored.WithRaw(rdate), stored), NotSupportedException);
}

TEST(GraphEvents, EventMatchesItsGoldenTextAndCarriesIdsWhenEditable) {
    const json event = json::parse(Fixture("graph-event.json"));
    const DavEntry entry = CalendarFile::GraphOccurrence(event, "graph-key-1", true);
    ASSERT_TRUE(entry.Event);
    EXPECT_EQ(entry.Event->Raw().substr(entry.Event->Raw().find("BEGIN:VEVENT")),
              Fixture("graph-event.ics").substr(Fixture("graph-event.ics").find("BEGIN:VEVENT")));
    EXPECT_EQ(entry.Event->Url(), "urn:tarnwick:graph:graph-key-1");
    EXPECT_EQ(entry.Event->GraphEventId(), "AAMkAGI2TG93AAA=");
    EXPECT_EQ(entry.Event->ETag(), "W/\"DwAAABYAAAAQ\"");
    EXPECT_FALSE(entry.Event->GraphSeriesId());
    EXPECT_EQ(entry.Title, "Déjeuner");
    EXPECT_EQ(entry.Detail, "Chez Paul; terrasse");
    EXPECT_TRUE(ParsesCleanly(entry.Event->Raw()));
    // Another owner's event, or one off whole minutes, cannot be edited.
    EXPECT_FALSE(CalendarFile::GraphOccurrence(event, "graph-key-1", false).Event->GraphEventId());
    json odd = event;
    odd["start"]["dateTime"] = "2024-05-02T10:30:00.5000000";
    EXPECT_FALSE(CalendarFile::GraphOccurrence(odd, "k", true).Event->GraphEventId());
}

TEST(GraphEvents, AllDayAndRefusals) {
    json event = json::parse(Fixture("graph-event.json"));
    event["isAllDay"] = true;
    event["start"]["dateTime"] = "2024-05-02T00:00:00.0000000";
    event["end"]["dateTime"] = "2024-05-03T00:00:00.0000000";
    event["seriesMasterId"] = "SERIES";
    event.erase("location");
    const DavEntry entry = CalendarFile::GraphOccurrence(event, "k2", true);
    EXPECT_TRUE(entry.AllDay);
    EXPECT_NE(entry.Event->Raw().find("\r\nLOCATION:\r\nEND:VEVENT"), std::string::npos);  // always written
    EXPECT_EQ(entry.Detail, "");
    EXPECT_EQ(entry.Event->GraphSeriesId(), "SERIES");
    event["id"] = " AAMk= ";  // Graph texts are read trimmed
    EXPECT_EQ(CalendarFile::GraphOccurrence(event, "k2", true).Event->GraphEventId(), "AAMk=");
    EXPECT_NE(entry.Event->Raw().find("DTSTART;VALUE=DATE:20240502\r\nDTEND;VALUE=DATE:20240503\r\n"),
              std::string::npos);

    json zoned = json::parse(Fixture("graph-event.json"));
    zoned["start"]["timeZone"] = "W. Europe Standard Time";
    EXPECT_THROW(CalendarFile::GraphOccurrence(zoned, "k", true), InvalidDataException);
    json backwards = json::parse(Fixture("graph-event.json"));
    backwards["end"]["dateTime"] = "2024-05-02T09:00:00";
    EXPECT_THROW(CalendarFile::GraphOccurrence(backwards, "k", true), InvalidDataException);
    json missing = json::parse(Fixture("graph-event.json"));
    missing.erase("isAllDay");
    EXPECT_THROW(CalendarFile::GraphOccurrence(missing, "k", true), KeyNotFoundException);
    missing["isAllDay"] = "false";
    EXPECT_THROW(CalendarFile::GraphOccurrence(missing, "k", true), InvalidOperationException);
}

TEST(TimeZoneNames, WindowsNamesThroughIcu) {
    EXPECT_EQ(TimeZones::IanaFromWindows("W. Europe Standard Time"), "Europe/Berlin");
    EXPECT_EQ(TimeZones::WindowsFromIana("Europe/Paris"), "Romance Standard Time");
    EXPECT_FALSE(TimeZones::IanaFromWindows("Nowhere Standard Time"));
    EXPECT_EQ(TimeZones::Iana("Romance Standard Time"), "Europe/Paris");
}

// A TZID comes from outside and libical opens the zoneinfo file of that name: a name that would
// leave the zoneinfo folder is no zone. Bare short names are not the system's either: a producer's
// "EST" often means New York's rules, the system's "EST" is a fixed offset.
TEST(TimeZoneNames, NamesOutsideTheZoneDataAndShortNames) {
    EXPECT_EQ(TimeZones::Find("../../../etc/localtime"), nullptr);
    EXPECT_EQ(TimeZones::System("/x/../../../etc/localtime"), nullptr);
    EXPECT_EQ(TimeZones::System("../../../etc/localtime"), nullptr);
    EXPECT_EQ(TimeZones::System("EST"), nullptr);
    EXPECT_NE(TimeZones::Find("EST"), nullptr);
    EXPECT_EQ(TimeZones::System("/freeassociation.sourceforge.net/Europe/Paris"),
              TimeZones::Find("Europe/Paris"));
}

}  // namespace
}  // namespace tarnwick
