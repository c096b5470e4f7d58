// The agendas of a Microsoft account against the fake Graph when a profile sync from another device
// switches the account's calendars off in the store, and then on again: the agenda leaves the window
// with the calendars and comes back with them.
#include <gtest/gtest.h>

#include "calendar/InboxAgendas.h"
#include "calendar/tests/OrganizerWindow.h"
#include "graph/tests/GraphSuite.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;
using nlohmann::json;
using testing::GraphFake;

constexpr const char* kTeam = "AAMkTeam=";

class MicrosoftAgendasGraph : public testing::GraphSuite {
protected:
    void SetUp() override {
        GraphSuite::SetUp();
        json mailbox = Mailbox({GraphFake::Event("EV=1", "Dentiste", "2027-01-05T08:00:00", "2027-01-05T09:00:00")});
        mailbox["calendars"].push_back(
            {{"id", kTeam}, {"name", "Équipe"}, {"hexColor", "#336699"}, {"isDefaultCalendar", false}, {"canEdit", true}});
        mailbox["events"][kTeam] = {GraphFake::Event("EV=2", "Point", "2027-01-06T08:00:00", "2027-01-06T09:00:00")};
        graph_->Configure(mailbox);
        window.Add(*profile_, *secret_);
        window.MutableStore()->SetDav(kAccount, kCalendars, true, std::vector<DavEntry>{});
        window.MutableStore()->SaveAgendaSelection(kAccount, std::vector<std::string>{"", kTeam});
        bool loaded = false;
        window.Services().LoadServices(kAccount, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    }
    void Sync() {
        bool synced = false;
        window.Services().SyncService(kAccount, kCalendars, true, false, false, [&] { synced = true; });
        ASSERT_TRUE(WaitUntil([&] { return synced; }, 60'000));
    }
    // Turns the stored switch and lets the window follow it, as the refresh after a profile sync does.
    void Follow(bool on) {
        window.MutableStore()->SetDav(kAccount, kCalendars, on, std::nullopt);
        bool followed = false;
        window.Services().FollowStoredServices([&] { followed = true; });
        ASSERT_TRUE(WaitUntil([&] { return followed; }));
    }
    std::vector<int> Agendas() { return window.Services().Sources().AgendasOf(kAccount); }

    testing::OrganizerWindow window;
};

TEST_F(MicrosoftAgendasGraph, TheAgendaLeavesWithTheCalendarsAndComesBackWithThem) {
    Sync();
    ASSERT_EQ(Agendas().size(), 1u);
    const int team = Agendas().front();
    ASSERT_EQ(window.State(team, kCalendars)->Items.size(), 1u);
    EXPECT_EQ(window.State(kAccount, kCalendars)->Items.size(), 1u);

    Follow(false);
    EXPECT_FALSE(window.State(kAccount, kCalendars)->Enabled);
    EXPECT_TRUE(Agendas().empty());
    EXPECT_FALSE(window.State(team, kCalendars));

    // Switched on again: the calendars sync at once and list the agenda again.
    Follow(true);
    ASSERT_TRUE(WaitUntil([&] { return !window.State(kAccount, kCalendars)->Running && !Agendas().empty(); }, 60'000));
    EXPECT_TRUE(window.State(kAccount, kCalendars)->Enabled);
    ASSERT_EQ(Agendas().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return window.State(Agendas().front(), kCalendars)->Items.size() == 1u; }, 60'000));
}

}  // namespace
}  // namespace tarnwick
