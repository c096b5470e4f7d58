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

}  // namespace
}  // namespace tarnwick
