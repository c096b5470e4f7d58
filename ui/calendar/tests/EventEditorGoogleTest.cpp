// Saving from the event editor into a Google calendar, against the Google fake: a new event is imported,
// read back through the Calendar API and the calendar read again; a calendar that kept another title
// than the one sent is reported as not confirmed, and is read again all the same.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/GoogleMail.h"
#include "calendar/tests/EditorWindow.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;
using nlohmann::json;

class EventEditorGoogle : public testing::RoutedGoogleSuite {
protected:
    void Serve(const json& calendar) {
        const std::string scope(GoogleMail::kScopeCalendar);
        fake_->Configure({{"refresh_tokens", {{"1//k", {{"scope", scope}, {"email", "ada@gmail.com"}}}}},
                          {"calendar", calendar}});
        const auto session = std::make_shared<GoogleSession>(testing::GoogleFake::kClientId, "1//k", std::nullopt, scope);
        account = w.window.Add(GoogleMail::ProfileFor("ada@gmail.com"), AccountSecret(session, nullptr, "", ""));
        w.Follow(account);
        fake_->Http().ClearRequests();
    }
    // The API requests since the last call, as "METHOD path" without the query.
    static std::vector<std::string> Sent() {
        std::vector<std::string> sent;
        for (const auto& request : ApiRequests()) sent.push_back(request.Method + " " + request.Target.substr(0, request.Target.find('?')));
        fake_->Http().ClearRequests();
        return sent;
    }
    void SaveNew(const std::string& title) {
        w.editor.EditEvent(std::nullopt, testing::At(QDate(2027, 3, 1), 9), false);
        w.editor.OpenDraft->Source = account;
        w.Form();
        w.Type("EventTitle", QString::fromStdString(title));
        w.Save();
    }

    testing::EditorWindow w;
    int account = 0;
};

TEST_F(EventEditorGoogle, ANewEventIsImportedReadBackAndTheCalendarReadAgain) {
    Serve({{"id", "primary"}, {"events", json::array()}});
    SaveNew("Réunion");
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"Événement enregistré."});
    const std::string events = "/calendar/v3/calendars/primary/events";
    // The read again: its sync token, which the fake does not know, then in full.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"POST " + events + "/import", "GET " + events + "/imported1",
                                                "GET " + events, "GET " + events}));

    // The calendar kept another title: the write is not believed, and the calendar is read again.
    w.window.notices.clear();
    fake_->Configure({{"refresh_tokens", {{"1//k", {{"scope", std::string(GoogleMail::kScopeCalendar)},
                                                    {"email", "ada@gmail.com"}}}}},
                      {"calendar", {{"id", "primary"}, {"events", json::array()}, {"stored_summary", "Autre chose"}}}});
    SaveNew("Réunion");
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"! Enregistrement non confirmé. Actualisez pour vérifier le résultat."});
    EXPECT_TRUE(w.editor.OpenDraft);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"POST " + events + "/import", "GET " + events + "/imported1",
                                                "GET " + events, "GET " + events}));
}

// A weekly series on Mondays at 09:30 Paris time from 1 March 2027, with its instance of 8 March.
json Series(const std::string& id) {
    const auto at = [](const std::string& when) { return json{{"dateTime", when}, {"timeZone", "Europe/Paris"}}; };
    const std::string instance = id + "_20270308T083000Z";
    return {{"id", "primary"},
            {"events", {{{"id", id}, {"etag", "\"e1\""}, {"status", "confirmed"}, {"summary", "Point"},
                         {"start", at("2027-03-01T09:30:00+01:00")}, {"end", at("2027-03-01T10:30:00+01:00")},
                         {"recurrence", {"RRULE:FREQ=WEEKLY"}}}}},
            {"etags", {{id, "\"e1\""}, {instance, "\"i1\""}}},
            {"instances", {{id, {{{"id", instance}, {"etag", "\"i1\""}, {"status", "confirmed"}, {"recurringEventId", id},
                                  {"summary", "Point"}, {"originalStartTime", {{"dateTime", "2027-03-08T08:30:00Z"}}},
                                  {"start", at("2027-03-08T09:30:00+01:00")}, {"end", at("2027-03-08T10:30:00+01:00")}}}}}}};
}

TEST_F(EventEditorGoogle, AnOccurrenceIsReadBackThroughItsInstance) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "another title stored");
        const std::string id = kept ? "m1" : "m2";
        json calendar = Series(id);
        if (!kept) calendar["stored_summary"] = "Autre chose";
        Serve(calendar);
        const auto second = w.Find(QDate(2027, 3, 8), "Point");
        ASSERT_TRUE(second);
        w.window.notices.clear();
        w.editor.EditEvent(*second, *second->Entry.Start, true);
        w.Form();
        w.Type("EventTitle", "Point décalé");
        w.Type("EventStartTime", "11:00");
        w.Type("EventEndTime", "12:00");
        w.Save();
        EXPECT_EQ(w.window.notices, std::vector<std::string>{kept ? "Événement enregistré."
                                                                  : "! Enregistrement non confirmé. Actualisez pour vérifier le résultat."});
        const std::string instances = "GET /calendar/v3/calendars/primary/events/" + id + "/instances";
        const std::string patch = "PATCH /calendar/v3/calendars/primary/events/" + id + "_20270308T083000Z";
        const auto sent = Sent();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3),
                  (std::vector<std::string>{instances, patch, instances}));
    }
}

}  // namespace
}  // namespace tarnwick
