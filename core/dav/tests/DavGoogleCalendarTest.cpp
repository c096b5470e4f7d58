// The Google Calendar API client against the fake Google: events URLs, paged and incremental listings,
// and writes by import, PATCH and DELETE under the event's or the instance's etag.
#include <gtest/gtest.h>

#include "accounts/GoogleMail.h"
#include "base/Errors.h"
#include "dav/DavSync.h"
#include "support/Failures.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::GoogleFake;
using testing::MessageOf;
using HttpsFakeRequest = testing::HttpsFake::Request;

// The events collection expected when a client is given no agenda: the account's primary calendar.
constexpr const char* kEvents = "https://www.googleapis.com/calendar/v3/calendars/primary/events";

json Timed(const std::string& at) { return {{"dateTime", at}, {"timeZone", "Europe/Paris"}}; }

// A weekly series on Mondays at 10:00 in Paris, starting on 4 March 2024. In March before the
// clock change that is 09:00 UTC, which is why the instance ids below end in T090000Z.
json Master() {
    return {{"id", "m1"},
            {"etag", "\"e1\""},
            {"status", "confirmed"},
            {"summary", "Cours"},
            {"start", Timed("2024-03-04T10:00:00+01:00")},
            {"end", Timed("2024-03-04T11:00:00+01:00")},
            {"recurrence", {"RRULE:FREQ=WEEKLY;BYDAY=MO"}}};
}
// The occurrence of 11 March, moved from 10:00 to 14:00. The id and originalStartTime keep the old
// time, and recurringEventId ties it to Master.
json Exception() {
    return {{"id", "m1_20240311T090000Z"},
            {"etag", "\"x1\""},
            {"recurringEventId", "m1"},
            {"status", "confirmed"},
            {"summary", "Cours (décalé)"},
            {"originalStartTime", Timed("2024-03-11T10:00:00+01:00")},
            {"start", Timed("2024-03-11T14:00:00+01:00")},
            {"end", Timed("2024-03-11T15:00:00+01:00")}};
}
// The etag is the id in quotes, so tests can derive it: event s1 has the etag "s1" with its
// quotes.
json Single(const std::string& id, const std::string& title) {
    return {{"id", id},
            {"etag", "\"" + id + "\""},
            {"status", "confirmed"},
            {"summary", title},
            {"start", Timed("2024-05-02T10:00:00+02:00")},
            {"end", Timed("2024-05-02T11:00:00+02:00")}};
}
// An occurrence whose recurringEventId names a series that no test serves, so there is no master
// to attach it to.
json Orphan() {
    json item = Single("o1_20240601", "Orpheline");
    item["recurringEventId"] = "elsewhere";
    item["originalStartTime"] = Timed("2024-05-02T10:00:00+02:00");
    return item;
}

// Each test describes a calendar to the fake through Calendar, makes clients through Client, and
// then inspects the API requests with Sent. A new client starts without a checkpoint, so state
// passes between clients only where a test hands it over.
class GoogleCalendar : public testing::RoutedGoogleSuite {
  protected:
    void SetUp() override {
        // The refresh token has to be the one that Calendar registers with the fake, with the same
        // scope, or no client could get an access token.
        session_ = std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//k", std::nullopt,
                                                   std::string(GoogleMail::kScopeCalendar));
        Calendar({{"events", {Master(), Exception(), Single("s1", "Réunion"), Orphan()}}, {"token", "t1"}});
    }
    // Replaces the whole calendar description, so whatever a test leaves out is gone:
    // IncrementalReads gets its 410 just by no longer listing changes for t1. It also clears the
    // log, and Sent counts from the latest call.
    void Calendar(const json& calendar) {
        fake_->Configure({{"refresh_tokens", {{"1//k", {{"scope", GoogleMail::kScopeCalendar}}}}},
                          {"calendar", calendar}});
        fake_->Http().ClearRequests();
    }
    DavSync Client(std::optional<RemoteAgenda> agenda = std::nullopt) const {
        return DavSync(GoogleMail::ProfileFor("ada@gmail.com"), DavSync::kCalendars, DavSync::SharedHttp(),
                       AccountSecret(session_, nullptr, {}, {}), std::move(agenda));
    }
    static std::vector<HttpsFakeRequest> Sent() { return ApiRequests(); }
    // Keeps the order of the entries, so comparing titles also checks how a read sorts them.
    static std::vector<std::string> Titles(const std::vector<DavEntry>& entries) {
        std::vector<std::string> titles;
        for (const DavEntry& entry : entries) titles.push_back(entry.Title);
        return titles;
    }
    std::shared_ptr<GoogleSession> session_;
};

TEST_F(GoogleCalendar, EventUrlsAndIds) {
    EXPECT_EQ(Client().GoogleEvents(), kEvents);
    // The agenda id becomes one path segment, so "@" is sent as "%40" while the dot stays.
    const DavSync team = Client(RemoteAgenda{"team.lead@example.com", "Équipe", "#fff", true});
    EXPECT_EQ(team.GoogleEvents(), "https://www.googleapis.com/calendar/v3/calendars/team.lead%40example.com/events");
    EXPECT_EQ(team.GoogleCollection({}), team.GoogleEvents());
    // The id tells the fake which calendar it serves, so the read below succeeds only if the
    // encoded segment decodes to the same name.
    Calendar({{"id", "team.lead@example.com"}, {"events", {Single("s1", "Réunion")}}});
    DavSync read = Client(RemoteAgenda{"team.lead@example.com", "Équipe", "#fff", true});
    EXPECT_EQ(Titles(read.Read("ada@gmail.com", "", {})), std::vector<std::string>{"Réunion"});
    EXPECT_TRUE(Sent().front().Target.starts_with("/calendar/v3/calendars/team.lead%40example.com/events?maxResults=500"));
    EXPECT_TRUE(Sent().front().Headers.at("authorization").starts_with("Bearer "));

    const DavSync sync = Client();
    EXPECT_EQ(sync.GoogleEvent("a-Z_09"), std::string(kEvents) + "/a-Z_09");
    // Ids may hold ASCII letters, digits, "-" and "_". Anything else is refused and not escaped,
    // so an id can't add a path segment or point to a parent path.
    for (const char* bad : {"", "a/b", "a.b", "é", "a%2F", "a b", ".."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MessageOf<InvalidDataException>([&] { sync.GoogleEvent(bad); }), "Identifiant d’événement invalide.");
    }
    EXPECT_EQ(sync.CheckedGoogleEvent(std::string(kEvents) + "/abc"), std::string(kEvents) + "/abc");
    // Three near misses: a trailing slash, a collection name that merely begins with "events", and
    // an event of another calendar.
    for (const std::string bad : {std::string(kEvents) + "/abc/", std::string(kEvents) + "x/abc",
                                  std::string("https://www.googleapis.com/calendar/v3/calendars/other/events/abc")})
        EXPECT_THROW(sync.CheckedGoogleEvent(bad), InvalidDataException);
}

TEST_F(GoogleCalendar, FullReadsFollowPagesAndGroupExceptions) {
    // Four events at two per page make two pages, hence the two requests expected below.
    Calendar({{"events", {Master(), Exception(), Single("s1", "Réunion"), Orphan()}}, {"token", "t1"}, {"page_size", 2}});
    DavSync sync = Client();
    const auto entries = sync.Read("ada@gmail.com", "", {});
    // The orphan occurrence stands on its own; the exception goes with its master.
    EXPECT_EQ(Titles(entries), (std::vector<std::string>{"Cours", "Orpheline", "Réunion"}));
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_NE(Sent()[1].Target.find("&pageToken=p2"), std::string::npos);
    EXPECT_EQ(entries.front().Event->Url(), std::string(kEvents) + "/m1");
    // The moved occurrence must be folded into the calendar data of its series. Checking the
    // titles alone would not notice if it were lost.
    EXPECT_NE(entries.front().Event->Raw().find("RECURRENCE-ID"), std::string::npos);
    ASSERT_TRUE(sync.SyncCheckpoint());
    EXPECT_EQ(sync.SyncCheckpoint()->Token, "t1");
    // The checkpoint keeps the four items as Google sent them, not the three grouped entries,
    // because a later increment names single items.
    EXPECT_EQ(sync.SyncCheckpoint()->EventItems->size(), 4u);

    // The fake hands out the same page token again and again. The read has to notice the
    // repetition, or it would never end.
    Calendar({{"events", {Master(), Single("s1", "Réunion")}}, {"page_size", 1}, {"repeat_page_token", true}});
    DavSync repeated = Client();
    EXPECT_THROW(repeated.Read("ada@gmail.com", "", {}), InvalidDataException);
    // A broken listing must leave no checkpoint, since a later increment would build on an
    // incomplete calendar.
    EXPECT_FALSE(repeated.SyncCheckpoint());
}

// A read that starts from a checkpoint asks only for changes since its token and merges them into
// the stored items. Every part below starts again from the checkpoint of the first read, with
// token t1.
TEST_F(GoogleCalendar, IncrementalReads) {
    DavSync first = Client();
    const auto entries = first.Read("ada@gmail.com", "", {});
    // An empty increment, with "items" and without: the same entries, the new token, one request.
    for (const bool omit : {false, true}) {
        SCOPED_TRACE(omit);
        // The key under changes is the token the client must send; the answer to it is an empty
        // list and the next token.
        Calendar({{"token", "t2"}, {"changes", {{"t1", json::array()}}}, {"omit_empty_items", omit}});
        DavSync next = Client();
        next.SetSyncCheckpoint(first.SyncCheckpoint());
        // The increment carries no events, so these entries can only come from the stored items.
        // The comparison covers whole entries, not just titles.
        EXPECT_EQ(next.Read("ada@gmail.com", "", {}), entries);
        EXPECT_EQ(Sent().size(), 1u);
        EXPECT_NE(Sent()[0].Target.find("&syncToken=t1"), std::string::npos);
        EXPECT_EQ(next.SyncCheckpoint()->Token, "t2");
    }
    // A cancelled master takes its exceptions with it.
    Calendar({{"token", "t3"}, {"changes", {{"t1", {{{"id", "m1"}, {"status", "cancelled"}}}}}}});
    DavSync cancelled = Client();
    cancelled.SetSyncCheckpoint(first.SyncCheckpoint());
    EXPECT_EQ(Titles(cancelled.Read("ada@gmail.com", "", {})), (std::vector<std::string>{"Orpheline", "Réunion"}));
    // Four stored items less the master and its exception leave two. An exception left in the
    // checkpoint would come back as an orphan in the next read.
    EXPECT_EQ(cancelled.SyncCheckpoint()->EventItems->size(), 2u);
    // A token Google dropped (410): the calendar is read in full in the same call.
    Calendar({{"events", {Single("s2", "Nouveau")}}, {"token", "t9"}});
    DavSync expired = Client();
    expired.SetSyncCheckpoint(first.SyncCheckpoint());
    EXPECT_EQ(Titles(expired.Read("ada@gmail.com", "", {})), std::vector<std::string>{"Nouveau"});
    EXPECT_EQ(expired.SyncCheckpoint()->Token, "t9");
    // Two requests: the increment that was refused, then the full listing.
    EXPECT_EQ(Sent().size(), 2u);
    // A last page without a sync token, and an item without id.
    Calendar({{"events", {Single("s1", "Réunion")}}, {"token", ""}});
    // Without a sync token the next read would have nothing to continue from, so the listing is
    // treated as incomplete even though its events arrived.
    EXPECT_EQ(MessageOf<InvalidDataException>([&] { Client().ReadGoogleCalendar({}); }), "Instantané Google incomplet.");
    Calendar({{"events", {{{"summary", "Sans id"}}}}});
    // An item without an id could not be matched by later changes or addressed by a URL.
    EXPECT_THROW(Client().ReadGoogleCalendar({}), InvalidDataException);
}

// SaveGoogleEvent chooses the request by what changed: import for a new event, PATCH for a changed
// one, and DELETE on an instance for an occurrence that was excluded.
TEST_F(GoogleCalendar, WritesUseImportPatchAndInstances) {
    // A new event is imported; its URL comes from the id Google gives it.
    Calendar({{"import_id", "new1"}, {"events", json::array()}});
    DavSync sync = Client();
    const CalendarFile fresh(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:n1\r\nDTSTAMP:20240101T000000Z\r\n"
        "DTSTART:20240601T100000Z\r\nDTEND:20240601T110000Z\r\nSUMMARY:Neuf\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // No URL and no etag mark the event as new. The returned URL ends in the id chosen by the
    // fake, not in the UID n1.
    EXPECT_EQ(sync.SaveGoogleEvent(std::nullopt, std::nullopt, fresh, {}), std::string(kEvents) + "/new1");
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Method + " " + Sent()[0].Target, "POST /calendar/v3/calendars/primary/events/import");

    // An event with participants is never written, and fails before any request.
    std::string invited = fresh.Raw();
    // The line goes in just before END:VEVENT, so it belongs to the event and the file stays well
    // formed.
    invited.insert(invited.find("END:VEVENT"), "ATTENDEE:mailto:bob@example.test\r\n");
    fake_->Http().ClearRequests();
    EXPECT_THROW(sync.SaveGoogleEvent(std::nullopt, std::nullopt, CalendarFile(invited), {}), NotSupportedException);
    EXPECT_TRUE(Sent().empty());

    // A title change goes by PATCH under the event's etag; a stale one gets 412.
    Calendar({{"events", {Master()}}, {"etags", {{"m1", "\"e1\""}}},
              {"instances", {{"m1", {{{"id", "m1_20240325T090000Z"}, {"etag", "\"i1\""}, {"recurringEventId", "m1"},
                                     {"originalStartTime", {{"dateTime", "2024-03-25T09:00:00Z"}}}}}}}}});
    DavSync writer = Client();
    const auto entries = writer.Read("ada@gmail.com", "", {});
    // A copy of the stored event, used as the starting point for all the edits below.
    const CalendarFile stored = *entries.front().Event;
    std::string retitled = stored.Raw();
    // 13 is the length of "SUMMARY:Cours", so the old title is replaced as a whole.
    retitled.replace(retitled.find("SUMMARY:Cours"), 13, "SUMMARY:Solfège");
    fake_->Http().ClearRequests();
    EXPECT_EQ(writer.SaveGoogleEvent(stored.Url(), stored.ETag(), stored.WithRaw(retitled), {}), *stored.Url());
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Method, "PATCH");
    // The condition is the etag that was read, so the server refuses the write if the event has
    // changed since.
    EXPECT_EQ(Sent()[0].Headers.at("if-match"), "\"e1\"");
    // The client still holds the series from its read, with another etag, so it rejects the stale
    // one itself.
    EXPECT_THROW(writer.SaveGoogleEvent(stored.Url(), "\"old\"", stored.WithRaw(retitled), {}), InvalidOperationException);
    // Without the checkpoint there is no stored copy to compare with. The request is sent, and the
    // refusal now comes from the server as a 412.
    writer.SetSyncCheckpoint(std::nullopt);
    try {
        writer.SaveGoogleEvent(stored.Url(), "\"old\"", stored.WithRaw(retitled), {});
        ADD_FAILURE() << "a stale etag was accepted";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 412);
    }

    // Deleting one occurrence: GET instances at its original start, then DELETE under its etag.
    writer.Read("ada@gmail.com", "", {});
    std::string skipped = stored.Raw();
    // 10:00 in Paris on 25 March 2024 is 09:00 UTC, as summer time begins later that month. This
    // must lead to the originalStart 2024-03-25T09:00:00Z and so to the instance
    // m1_20240325T090000Z.
    skipped.insert(skipped.find("END:VEVENT"), "EXDATE;TZID=Europe/Paris:20240325T100000\r\n");
    // Called after the read, so its clearing of the log leaves just the two requests of the save
    // to be counted.
    Calendar({{"events", {Master()}}, {"etags", {{"m1_20240325T090000Z", "\"i1\""}}},
              {"instances", {{"m1", {{{"id", "m1_20240325T090000Z"}, {"etag", "\"i1\""}, {"recurringEventId", "m1"},
                                     {"originalStartTime", {{"dateTime", "2024-03-25T09:00:00Z"}}}}}}}}});
    EXPECT_EQ(writer.SaveGoogleEvent(stored.Url(), stored.ETag(), stored.WithRaw(skipped), {}), *stored.Url());
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0].Method + " " + Sent()[0].Target,
              "GET /calendar/v3/calendars/primary/events/m1/instances?originalStart=2024-03-25T09%3A00%3A00Z&maxResults=2");
    EXPECT_EQ(Sent()[1].Method + " " + Sent()[1].Target, "DELETE /calendar/v3/calendars/primary/events/m1_20240325T090000Z");
    // The condition is the etag of the instance, not the "e1" of the series, because the instance
    // is the resource being deleted.
    EXPECT_EQ(Sent()[1].Headers.at("if-match"), "\"i1\"");

    // An occurrence edited with no stored copy of its series.
    DavSync unread = Client();
    std::string occurrence = fresh.Raw();
    // RECURRENCE-ID makes this the edit of a single occurrence, which can't be worked out without
    // its series.
    occurrence.insert(occurrence.find("END:VEVENT"), "RECURRENCE-ID:20240601T100000Z\r\n");
    EXPECT_EQ(MessageOf<InvalidOperationException>([&] {
                  unread.SaveGoogleEvent(std::string(kEvents) + "/m1", "\"e1\"", CalendarFile(occurrence), {});
              }),
              "Actualisez le calendrier avant de modifier une occurrence.");
    // Stored URLs of another form, and PATCH without a strong tag, fail before any request.
    fake_->Http().ClearRequests();
    EXPECT_THROW(unread.SaveGoogleEvent("https://www.googleapis.com/calendar/v3/calendars/x/events/m1", "\"e1\"", fresh, {}),
                 InvalidDataException);
    // A weak tag can't serve here: HTTP compares If-Match strongly, and a weak tag never matches
    // in that comparison.
    EXPECT_THROW(unread.CalendarRequest("PATCH", std::string(kEvents) + "/m1", {}, "W/\"e1\"", json::object()),
                 InvalidDataException);
    // The last field of the agenda is false, which marks a calendar that can't be written. It is
    // true for the team calendar in EventUrlsAndIds.
    EXPECT_THROW(Client(RemoteAgenda{"holidays", "Fêtes", "#fff", false}).SaveGoogleEvent(std::nullopt, std::nullopt, fresh, {}),
                 UnauthorizedAccessException);
    EXPECT_TRUE(Sent().empty());
}

// SaveResource and DeleteResource are the same calls that other DAV accounts use, so callers need
// not know that the calendar is a Google one.
TEST_F(GoogleCalendar, ResourceWritesGoThroughTheCalendarApi) {
    // The DAV entry points of a Google calendar hand over to the Calendar API.
    Calendar({{"import_id", "new2"}, {"events", json::array()}, {"etags", {{"s1", "\"s1\""}}}});
    DavSync sync = Client();
    const std::string fresh =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:n2\r\nDTSTAMP:20240101T000000Z\r\n"
        "DTSTART:20240601T100000Z\r\nDTEND:20240601T110000Z\r\nSUMMARY:Neuf\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    EXPECT_EQ(sync.SaveResource(std::nullopt, std::nullopt, fresh, "ada@gmail.com", "", {}), std::string(kEvents) + "/new2");
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Method + " " + Sent()[0].Target, "POST /calendar/v3/calendars/primary/events/import");

    fake_->Http().ClearRequests();
    sync.DeleteResource(std::string(kEvents) + "/s1", "\"s1\"", "ada@gmail.com", "", {});
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].Method + " " + Sent()[0].Target, "DELETE /calendar/v3/calendars/primary/events/s1");
    EXPECT_EQ(Sent()[0].Headers.at("if-match"), "\"s1\"");
    // A URL that is not one of this calendar's events is refused before any request.
    fake_->Http().ClearRequests();
    // The URL has the right host and form, and only the calendar differs, so the check must cover
    // the full collection address.
    EXPECT_THROW(sync.DeleteResource("https://www.googleapis.com/calendar/v3/calendars/x/events/s1", "\"s1\"",
                                     "ada@gmail.com", "", {}),
                 InvalidDataException);
    EXPECT_TRUE(Sent().empty());
}

// CopyEvent doesn't stop at the import: it fetches the new event under the URL that came back,
// which confirms that the copy exists.
TEST_F(GoogleCalendar, AnEventCopyIsImportedThenReadBack) {
    Calendar({{"import_id", "c1"}, {"events", json::array()}});
    DavSync sync = Client();
    const CalendarFile copy(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:copy-1\r\nDTSTAMP:20240101T000000Z\r\n"
        "DTSTART:20240601T100000Z\r\nDTEND:20240601T110000Z\r\nSUMMARY:Copie\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    sync.CopyEvent(copy, "ada@gmail.com", "", {});
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Method + " " + sent[0].Target, "POST /calendar/v3/calendars/primary/events/import");
    // The id c1 comes from the answer to the import, while the UID in the file is copy-1. Reading
    // back by UID would miss the event.
    EXPECT_EQ(sent[1].Method + " " + sent[1].Target, "GET /calendar/v3/calendars/primary/events/c1");
}

}  // namespace
}  // namespace tarnwick
