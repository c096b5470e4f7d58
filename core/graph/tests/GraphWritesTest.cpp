// Event and series writes against the fake Graph: the smallest change, the read-back, the times that
// cannot be written, one event only after a lost answer, nothing written over a changed server copy,
// and series changed and deleted through an occurrence.
#include <gtest/gtest.h>

#include <thread>

#include "cloud/VaultJsonReader.h"
#include "graph/tests/GraphSuite.h"
#include "support/KeyringPeer.h"

// Runs the organizer's saves and deletions against a fake Graph and checks both sides: the
// requests it received and the events it then holds. Most tests load a mailbox, create or read an
// event, clear the request log and act again, so counts and positions in the log refer to the last
// step. The event or series returned by one call carries the entity tag that the next call relies
// on. Reservations for new events live in the account store, which the whole suite shares. The
// series tests reach the master through one of its occurrences.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::GraphFake;

// Wall time in the suite's zone, Europe/Paris: 09:00 on 10 February is 08:00 UTC.
DateTime Local(int year, int month, int day, int hour, int minute = 0) {
    return DateTime::Of(year, month, day, hour, minute, 0, DateKind::Local);
}

class GraphWrites : public testing::GraphSuite {
  protected:
    // Each call makes a new organizer, so a reservation left by one save reaches the next through
    // the store, not through the object.
    static MicrosoftOrganizer Writer() { return Organizer(); }
    // A query without a value gives -1, which cannot pass for the 0 or 1 the tests expect.
    static std::int64_t Reservations() {
        return store_->Open().ScalarInt("SELECT count(*) FROM graph_event_creates_v1").value_or(-1);
    }
    static json Events() { return graph_->State()["events"][kDefault]; }
    // Covers the requests since the log was last cleared. Parsing sorts the keys, so tests that
    // check the order of members read the raw body instead.
    static std::vector<json> Bodies(const std::string& method) {
        std::vector<json> bodies;
        for (const auto& r : graph_->Server().Requests())
            if (r.Method == method) bodies.push_back(json::parse(r.Body));
        return bodies;
    }
    // The two empty arguments mean the default calendar and a new event. The times are fixed, so
    // two calls with the same texts ask for the same appointment.
    static DavEntry Create(const std::string& subject = "Dentiste", const std::string& place = "Cabinet",
                           std::stop_token stop = {}) {
        return Writer().SaveAppointment(*store_, kAccount, std::nullopt, std::nullopt, subject, place,
                                        Local(2027, 2, 10, 9), Local(2027, 2, 10, 10), false, stop);
    }
};

TEST_F(GraphWrites, ANewAppointmentIsReadBackAndItsReservationEnds) {
    graph_->Configure(Mailbox());
    const DavEntry saved = Create();
    EXPECT_EQ(saved.Title, "Dentiste");
    EXPECT_EQ(saved.Detail, "Cabinet");
    EXPECT_EQ(*saved.Start, Local(2027, 2, 10, 9));
    ASSERT_TRUE(saved.Event && MicrosoftOrganizer::CanEditEvent(*saved.Event));
    const auto posts = Bodies("POST");
    ASSERT_EQ(posts.size(), 1u);
    const auto sent = graph_->Server().Requests();
    const auto post = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.Method == "POST"; });
    EXPECT_EQ(post->Target, "/v1.0/me/calendar/events");
    // The text is cut before transactionId, whose value differs from one new event to the next. A
    // single event is written in UTC: 09:00 in Paris in February becomes 08:00.
    EXPECT_EQ(post->Body.substr(0, post->Body.find(",\"transactionId\"")),
              R"({"subject":"Dentiste","location":{"displayName":"Cabinet"},)"
              R"("start":{"dateTime":"2027-02-10T08:00:00","timeZone":"UTC"},)"
              R"("end":{"dateTime":"2027-02-10T09:00:00","timeZone":"UTC"},"isAllDay":false)");
    EXPECT_EQ(posts[0]["transactionId"].get<std::string>().size(), 36u);
    // The reservation is dropped once the new event has been read back.
    EXPECT_EQ(Reservations(), 0);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(GraphWrites, OnlyWhatChangedIsSentAndTheReadBackNeedsANewTag) {
    graph_->Configure(Mailbox());
    const DavEntry saved = Create();
    graph_->Server().ClearRequests();
    // The same values again: the result equals the held event and no PATCH goes out.
    const DavEntry same = Writer().SaveAppointment(*store_, kAccount, std::nullopt, saved.Event, "Dentiste", "Cabinet",
                                                   Local(2027, 2, 10, 9), Local(2027, 2, 10, 10), false, {});
    EXPECT_EQ(same, saved);
    EXPECT_EQ(Count("PATCH"), 0u);

    const DavEntry moved = Writer().SaveAppointment(*store_, kAccount, std::nullopt, saved.Event, "Dentiste", "Salle 2",
                                                    Local(2027, 2, 10, 9), Local(2027, 2, 10, 10), false, {});
    ASSERT_EQ(Bodies("PATCH").size(), 1u);
    EXPECT_EQ(Bodies("PATCH")[0].dump(), R"({"location":{"displayName":"Salle 2"}})");
    EXPECT_EQ(moved.Detail, "Salle 2");
    // The new tag is the proof that the server took the change, and later saves need it.
    EXPECT_NE(moved.Event->ETag(), saved.Event->ETag());

    // A server that takes the PATCH but keeps its entity tag has not shown the change.
    const json current = Events()[0];
    const std::string item = "/v1.0/me/calendar/events/" + MicrosoftOrganizer::ItemSegment(current["id"].get<std::string>());
    json kept = current;
    kept["location"]["displayName"] = "Salle 3";
    // The fixed answers show the old place on GET and the new place on PATCH, both under the tag
    // the client already holds. The first check therefore passes, and the save fails because the
    // tag did not move, even though the PATCH answer shows the new place.
    graph_->Server().Answer("GET", item, 200, current.dump());
    graph_->Server().Answer("PATCH", item, 200, kept.dump());
    EXPECT_THROW(Writer().SaveAppointment(*store_, kAccount, std::nullopt, moved.Event, "Dentiste", "Salle 3",
                                          Local(2027, 2, 10, 9), Local(2027, 2, 10, 10), false, {}),
                 InvalidDataException);
}

TEST_F(GraphWrites, TimesThatCannotBeWritten) {
    graph_->Configure(Mailbox());
    struct Case {
        const char* what;
        DateTime start, end;
        bool allDay;
        bool accepted;
    };
    // On 28 March 2027 Paris clocks jump from 02:00 to 03:00, so 02:30 does not exist; on 31
    // October it occurs twice. A whole day has no such time and is accepted. With today at 1
    // January 2027, 01:00 in Paris on 1 January is 00:00 UTC: refused in 2029, accepted in 2026.
    // The window thus includes its lower limit and excludes its upper one, and does not start from
    // the clock's noon.
    const Case cases[] = {
        {"02:30 on the night clocks go forward", Local(2027, 3, 28, 2, 30), Local(2027, 3, 28, 4), false, false},
        {"02:30 on the night clocks go back", Local(2027, 10, 31, 2, 30), Local(2027, 10, 31, 4), false, false},
        {"a whole day on that date", Local(2027, 3, 28, 0), Local(2027, 3, 29, 0), true, true},
        {"a whole day at 10:00", Local(2027, 3, 28, 10), Local(2027, 3, 29, 10), true, false},
        {"not on a whole minute", Local(2027, 2, 1, 9).AddSeconds(30), Local(2027, 2, 1, 10), false, false},
        {"an end before the start", Local(2027, 2, 1, 10), Local(2027, 2, 1, 9), false, false},
        {"25 months ahead", Local(2029, 2, 1, 9), Local(2029, 2, 1, 10), false, false},
        {"exactly 24 months ahead (UTC)", Local(2029, 1, 1, 1), Local(2029, 1, 1, 2), false, false},
        {"13 months back", Local(2025, 12, 1, 9), Local(2025, 12, 1, 10), false, false},
        {"exactly 12 months back (UTC)", Local(2026, 1, 1, 1), Local(2026, 1, 1, 2), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph_->Server().ClearRequests();
        // Wrapped in a lambda so that the call runs inside whichever expectation applies to the
        // row.
        const auto save = [&] {
            return Writer().SaveAppointment(*store_, kAccount, std::nullopt, std::nullopt, "Essai", "", c.start, c.end,
                                            c.allDay, {});
        };
        if (c.accepted) {
            EXPECT_EQ(save().AllDay, c.allDay);
        } else {
            EXPECT_THROW(save(), NotSupportedException);
            // The refusal comes before the first request, so a bad time costs no traffic.
            EXPECT_TRUE(Sent().empty());
        }
    }
    // A blank subject and one with a line break are refused in the same way as a bad time.
    for (const std::string& subject : {std::string(" "), std::string("a\nb")})
        EXPECT_THROW(Writer().SaveAppointment(*store_, kAccount, std::nullopt, std::nullopt, subject, "",
                                              Local(2027, 2, 1, 9), Local(2027, 2, 1, 10), false, {}),
                     NotSupportedException);
}

TEST_F(GraphWrites, ALostAnswerAndASecondSaveMakeOneEvent) {
    // The event is made, but its answer comes after the caller stopped waiting.
    graph_->Configure(Mailbox());
    // The caller sees a cancellation, yet the event exists on the server. Nothing tells the caller
    // so, which is why the reservation has to outlive the call.
    LosePostAnswer([](std::stop_token stop) { EXPECT_THROW(Create("Dentiste", "Cabinet", stop), OperationCanceledException); });
    EXPECT_EQ(Reservations(), 1);
    EXPECT_EQ(Events().size(), 1u);
    // Saving the same appointment again finds the reservation and sends its transactionId a second
    // time. The fake then keeps one event for two POSTs, and the reservation ends.
    const DavEntry saved = Create();
    const auto posts = Bodies("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["transactionId"], posts[1]["transactionId"]);
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(Reservations(), 0);
    // The caller gets the event made by the first POST, with its server id.
    EXPECT_EQ(saved.Event->GraphEventId(), Events()[0]["id"].get<std::string>());
    // Another event gets a reservation of its own.
    Create("Garage");
    EXPECT_EQ(Events().size(), 2u);
    // The log was not cleared in this test, so index 2 is the third POST, the one for "Garage".
    EXPECT_NE(Bodies("POST")[2]["transactionId"], posts[0]["transactionId"]);
}

TEST_F(GraphWrites, AServerCopyChangedMeanwhileIsNeitherChangedNorDeleted) {
    graph_->Configure(Mailbox());
    const DavEntry saved = Create();
    json state = graph_->State();
    state["events"][kDefault][0]["subject"] = "Dentiste (changé ailleurs)";
    // saved.Event still holds the earlier tag, so the server's copy no longer matches it.
    state["events"][kDefault][0]["@odata.etag"] = "W/\"900\"";
    graph_->Configure(state);
    graph_->Server().ClearRequests();
    // EXPECT_THROW checks just the type of an exception; catching it here also checks the status,
    // and a call that does not throw is a failure.
    const auto conflict = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE();
        } catch (const HttpRequestException& e) {
            EXPECT_EQ(e.StatusCode(), 412);
        }
    };
    conflict([&] {
        Writer().SaveAppointment(*store_, kAccount, std::nullopt, saved.Event, "Dentiste", "Salle 2",
                                 Local(2027, 2, 10, 9), Local(2027, 2, 10, 10), false, {});
    });
    conflict([&] { Writer().DeleteAppointment(*store_, kAccount, std::nullopt, *saved.Event, {}); });
    // The 412 is raised without a PATCH or DELETE having been sent: the client compares the tags
    // after reading the event.
    EXPECT_EQ(Count("PATCH") + Count("DELETE"), 0u);
    EXPECT_EQ(Events()[0]["subject"], "Dentiste (changé ailleurs)");

    // The calendar no longer chosen: nothing is sent at all.
    graph_->Server().ClearRequests();
    // SetUp selects the empty id, which stands for the default calendar. An empty list selects
    // nothing; the next test's SetUp restores the choice.
    store_->SaveAgendaSelection(kAccount, std::vector<std::string>{});
    EXPECT_THROW(Create(), UnauthorizedAccessException);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(GraphWrites, ADeletionIsCheckedByTheAbsenceOfTheEvent) {
    graph_->Configure(Mailbox());
    const DavEntry saved = Create();
    graph_->Server().ClearRequests();
    Writer().DeleteAppointment(*store_, kAccount, std::nullopt, *saved.Event, {});
    EXPECT_TRUE(Events().empty());
    const auto sent = Sent();
    // One request goes before the DELETE and one after it, the latter to see that the event is
    // gone.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[1].starts_with("DELETE calendar/events/"));
    // The same event under another address is refused as a wrong argument, not as a conflict.
    const CalendarFile foreign = saved.Event->WithUrl("urn:tarnwick:graph:other");
    EXPECT_THROW(Writer().DeleteAppointment(*store_, kAccount, std::nullopt, foreign, {}), InvalidOperationException);
}

TEST_F(GraphWrites, ANewSeriesIsWrittenInTheLocalZoneAndReadBackAsOne) {
    json mailbox = Mailbox();
    // A second calendar makes the target differ: the default one is written through
    // "calendar/events", this one through its id.
    mailbox["calendars"].push_back({{"id", "AAMkWork="}, {"name", "Travail"}, {"isDefaultCalendar", false}, {"canEdit", true}});
    graph_->Configure(mailbox);
    const std::optional<std::string> work = "AAMkWork=";
    const auto save = [&] {
        return Writer().SaveAppointment(*store_, kAccount, work, std::nullopt, "Cours", "Salle 1", Local(2027, 1, 6, 9),
                                        Local(2027, 1, 6, 10), false, {}, GraphRecurrence{"WEEKLY", 1, 10});
    };
    // A listed calendar must be followed and writable.
    EXPECT_THROW(save(), UnauthorizedAccessException);
    // The calendar is now listed, but its last field marks it as not writable. Choosing it below
    // is therefore not enough, and the save is still refused until the list is stored again with
    // true.
    store_->AgendaBooks(kAccount, std::vector<RemoteAgenda>{{"AAMkWork=", "Travail", "#123456", false}}, false,
                        std::nullopt);
    store_->SaveAgendaSelection(kAccount, std::vector<std::string>{"", "AAMkWork="});
    EXPECT_THROW(save(), UnauthorizedAccessException);
    // All refusals so far rest on what the store holds; Graph was not asked.
    EXPECT_TRUE(Sent().empty());
    store_->AgendaBooks(kAccount, std::vector<RemoteAgenda>{{"AAMkWork=", "Travail", "#123456", true}}, false,
                        std::nullopt);

    const DavEntry master = save();
    EXPECT_EQ(master.Title, "Cours");
    EXPECT_EQ(*master.Start, Local(2027, 1, 6, 9));
    const auto sent = graph_->Server().Requests();
    const auto post = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.Method == "POST"; });
    ASSERT_NE(post, sent.end());
    EXPECT_EQ(post->Target, "/v1.0/me/calendars/AAMkWork%3D/events");
    // A series is written in local wall time with the zone's name, unlike a single event. Fixed at
    // 08:00 UTC, a 09:00 lesson would move to 10:00 in Paris once summer time starts.
    EXPECT_EQ(post->Body.substr(0, post->Body.find(",\"transactionId\"")),
              R"({"recurrence":{"pattern":{"type":"weekly","interval":1,"firstDayOfWeek":"monday",)"
              R"("daysOfWeek":["wednesday"]},"range":{"type":"numbered","startDate":"2027-01-06",)"
              R"("recurrenceTimeZone":"Romance Standard Time","numberOfOccurrences":10}},"subject":"Cours",)"
              R"("location":{"displayName":"Salle 1"},"start":{"dateTime":"2027-01-06T09:00:00",)"
              R"("timeZone":"Romance Standard Time"},"end":{"dateTime":"2027-01-06T10:00:00",)"
              R"("timeZone":"Romance Standard Time"},"isAllDay":false)");
    // The fake files the event as a master because the body carries a recurrence.
    EXPECT_EQ(graph_->State()["events"]["AAMkWork="][0]["type"], "seriesMaster");
    EXPECT_EQ(Reservations(), 0);
    // A rule is only given to a new event.
    const DavEntry single = Create();
    // Even with title, place and times unchanged, a rule given along with an existing event is
    // refused.
    EXPECT_THROW(Writer().SaveAppointment(*store_, kAccount, std::nullopt, single.Event, "Dentiste", "Cabinet",
                                          Local(2027, 2, 10, 9), Local(2027, 2, 10, 10), false, {},
                                          GraphRecurrence{"DAILY", 1, std::nullopt}),
                 NotSupportedException);
}

// Adds a mailbox holding one series to the helpers above. The master comes first in the event
// list, so index 0 is the master in these tests.
class GraphSeriesWrites : public GraphWrites {
  protected:
    // A weekly series on Wednesdays at 09:00 Paris time, from 6 January 2027, and its second occurrence.
    static json Series(json pattern) {
        // The last argument becomes the entity tag: 5 for the master, 6 for the occurrence, so a
        // test can tell which of the two was used. 08:00 UTC is 09:00 in Paris on both January
        // dates.
        json master = GraphFake::Event("SER=1", "Cours", "2027-01-06T08:00:00", "2027-01-06T09:00:00", false, 5);
        master["type"] = "seriesMaster";
        master["recurrence"] = {{"pattern", std::move(pattern)},
                                {"range",
                                 {{"type", "noEnd"},
                                  {"startDate", "2027-01-06"},
                                  {"endDate", "0001-01-01"},
                                  {"recurrenceTimeZone", "Romance Standard Time"},
                                  {"numberOfOccurrences", 0}}}};
        json occurrence = GraphFake::Event("OCC=2", "Cours", "2027-01-13T08:00:00", "2027-01-13T09:00:00", false, 6);
        occurrence["type"] = "occurrence";
        // This link leads from the occurrence to its master.
        occurrence["seriesMasterId"] = "SER=1";
        return Mailbox({master, occurrence});
    }
    static json Weekly() {
        // Members that a weekly rule does not use are present with filler values, and the pattern
        // must still read as a plain weekly rule.
        return {{"type", "weekly"}, {"interval", 1}, {"month", 0}, {"dayOfMonth", 0}, {"daysOfWeek", {"wednesday"}},
                {"firstDayOfWeek", "monday"}, {"index", "first"}};
    }
    static CalendarFile Occurrence() {
        // Reading the calendar gives one entry although the mailbox holds two events: the
        // occurrence is listed, the master is not. at() throws on an empty list, so a failed read
        // does not go on with a bad entry.
        const auto entries = Organizer().Read(1, false, false, {});
        EXPECT_EQ(entries.size(), 1u);
        return *entries.at(0).Event;
    }
};

TEST_F(GraphSeriesWrites, ATitleChangeSendsTheSubjectOnly) {
    graph_->Configure(Series(Weekly()));
    const CalendarFile occurrence = Occurrence();
    const GraphSeries series = Writer().ReadSeries(*store_, kAccount, std::nullopt, occurrence, {});
    EXPECT_EQ(series.Schedule, (GraphRecurrence{"WEEKLY", 1, std::nullopt}));
    EXPECT_EQ(series.Master.Title, "Cours");
    // The start is that of the master, 6 January, although the series was reached through the
    // occurrence of 13 January.
    EXPECT_EQ(*series.Master.Start, Local(2027, 1, 6, 9));
    graph_->Server().ClearRequests();
    // The times passed are the master's and the schedule is the one just read, which leaves the
    // title as the sole difference.
    Writer().SaveSeries(*store_, kAccount, std::nullopt, series, "Cours avancé", "", Local(2027, 1, 6, 9),
                        Local(2027, 1, 6, 10), false, series.Schedule, {});
    ASSERT_EQ(Bodies("PATCH").size(), 1u);
    EXPECT_EQ(Bodies("PATCH")[0].dump(), R"({"subject":"Cours avancé"})");
    // Two requests come before the PATCH, so it stands at index 2. Its condition uses the master's
    // tag 5, not the occurrence's 6.
    EXPECT_EQ(graph_->Server().Requests()[2].Headers.at("if-match"), "W/\"5\"");

    // The series as held is now stale: a second change meets 412 and writes nothing.
    graph_->Server().ClearRequests();
    try {
        Writer().SaveSeries(*store_, kAccount, std::nullopt, series, "Autre titre", "", Local(2027, 1, 6, 9),
                            Local(2027, 1, 6, 10), false, series.Schedule, {});
        ADD_FAILURE();
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 412);
    }
    // The deletion relies on the same held tag and stops in the same way.
    EXPECT_THROW(Writer().DeleteSeries(*store_, kAccount, std::nullopt, series, {}), HttpRequestException);
    EXPECT_EQ(Count("PATCH") + Count("DELETE"), 0u);
}

TEST_F(GraphSeriesWrites, ARuleTheEditorCannotExpressKeepsItsTimes) {
    json relative = {{"type", "relativeMonthly"}, {"interval", 1}, {"daysOfWeek", {"tuesday"}}, {"index", "second"}};
    graph_->Configure(Series(relative));
    const CalendarFile occurrence = Occurrence();
    const GraphSeries series = Writer().ReadSeries(*store_, kAccount, std::nullopt, occurrence, {});
    // An empty schedule means the rule cannot be shown in the editor; the series can still be read
    // and renamed.
    EXPECT_EQ(series.Schedule, std::nullopt);
    graph_->Server().ClearRequests();
    // Moving the series by one hour is refused before a request is sent, since the times belong to
    // a rule that cannot be rewritten here.
    EXPECT_THROW(Writer().SaveSeries(*store_, kAccount, std::nullopt, series, "Cours", "", Local(2027, 1, 6, 10),
                                     Local(2027, 1, 6, 11), false, std::nullopt, {}),
                 NotSupportedException);
    EXPECT_TRUE(Sent().empty());
    // With the master's own times and still no schedule, the new title goes through, and the rule
    // on the server stays as it was.
    Writer().SaveSeries(*store_, kAccount, std::nullopt, series, "Cours du mardi", "", Local(2027, 1, 6, 9),
                        Local(2027, 1, 6, 10), false, std::nullopt, {});
    EXPECT_EQ(Bodies("PATCH").size(), 1u);
    EXPECT_EQ(graph_->State()["events"][kDefault][0]["recurrence"]["pattern"]["type"], "relativeMonthly");
}

TEST_F(GraphSeriesWrites, ASeriesDeletionIsCheckedBy404) {
    graph_->Configure(Series(Weekly()));
    const CalendarFile occurrence = Occurrence();
    const GraphSeries series = Writer().ReadSeries(*store_, kAccount, std::nullopt, occurrence, {});
    graph_->Server().ClearRequests();
    Writer().DeleteSeries(*store_, kAccount, std::nullopt, series, {});
    // Deleting the master takes its occurrence with it, so the calendar ends up empty.
    EXPECT_TRUE(Events().empty());
    const auto sent = Sent();
    // Two requests come first, then the DELETE of the master, then a GET of the same address,
    // which has to find nothing.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], "DELETE calendar/events/SER%3D1");
    EXPECT_EQ(sent[3], "GET calendar/events/SER%3D1");

    // A master still there after its DELETE has not been deleted.
    graph_->Configure(Series(Weekly()));
    const json master = Events()[0];
    // The mailbox is back with the same tags, so the held series is still current. This fixed
    // answer reports success without removing anything; the GET afterwards finds the master, and
    // the deletion counts as failed.
    graph_->Server().Answer("DELETE", "/v1.0/me/calendar/events/SER%3D1", 204, "");
    EXPECT_THROW(Writer().DeleteSeries(*store_, kAccount, std::nullopt, series, {}), InvalidDataException);
    // A single event is not a series.
    EXPECT_THROW(Writer().ReadSeries(*store_, kAccount, std::nullopt, *Create().Event, {}), NotSupportedException);
}

}  // namespace
}  // namespace tarnwick
