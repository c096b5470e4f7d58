// The availability panel on the real window, offscreen, over two accounts whose calendars are on
// Radicale: the panel's jobs go through the cloud page's runner, a copy and a follow start write into
// the second account's calendar, and the next sync of the first account's calendar runs its follow
// rule. The sync service's lease is the test's.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDate>

#include "calendar/AvailabilityCopyJob.h"
#include "calendar/CalendarFollow.h"
#include "calendar/InboxAvailability.h"
#include "shell/CloudView.h"
#include "contacts/tests/TestLease.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/tests/LiveWindow.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"

namespace tarnwick {
namespace {

using namespace organizer;

// One hour at 09:00 UTC, days after today.
std::string Busy(const std::string& uid, int days) {
    const QString day = QDate::currentDate().addDays(days).toString("yyyyMMdd");
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Rendez-vous\r\nDTSTART:" + day.toStdString() +
           "T090000Z\r\nDTEND:" + day.toStdString() + "T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class AvailabilityWindow : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{"alice@example.test", "secret"}, {"bob@example.test", "secret"}}, "localhost");
        MakeCalendar("alice@example.test", "home", {"VEVENT"});
        MakeCalendar("bob@example.test", "home", {"VEVENT"});
    }
    static void TearDownTestSuite() { StopRadicale(); }

    ~AvailabilityWindow() override { window.Close(); }

    Inbox& Open() {
        window.Seed({{testing::Account("alice"), "secret"}, {testing::Account("bob"), "secret"}});
        {
            AccountCache store(window.Profile());
            store.SetDav(0, kCalendars, true, std::nullopt);
            store.SetDav(1, kCalendars, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
        Inbox& w = window.Make();
        w.AvailabilityCopies().coordinator = [this] { return std::make_unique<testing::TestCoordinator>(leases); };
        w.CalendarFollowing().coordinator = w.AvailabilityCopies().coordinator;
        EXPECT_TRUE(window.Start(false));
        DeviceState device;
        DeviceIdentity identity;
        identity.Space = "space-1";
        identity.Id = "device-1";
        device.Identity = identity;
        device.Automatic = true;
        w.Cloud().CurrentDevice = device;
        EXPECT_TRUE(Idle(w));
        return w;
    }
    static bool Idle(Inbox& w) {
        return WaitUntil(
            [&] {
                for (const int account : {0, 1}) {
                    const auto state = w.Services().Sources().State(account, kCalendars);
                    if (!state || !state->Enabled || state->Running) return false;
                }
                return !w.Cloud().CloudBusy && !w.Jobs().ActiveJob() && w.Jobs().FollowingCalendars.empty();
            },
            60'000);
    }
    // Draws the panel and presses one of its buttons; waits for the window to be idle again.
    bool Press(Inbox& w, const char* name, const std::function<void(QWidget&)>& before = {}) {
        host = std::make_unique<QWidget>();
        QWidget* panel = w.Availability().AvailabilityPanel();
        if (!panel) return false;
        panel->setParent(host.get());
        if (before) before(*host);
        auto* button = host->findChild<QAbstractButton*>(name);
        if (!button || !button->isEnabled()) return false;
        button->click();
        return Idle(w);
    }
    std::vector<CalendarFile> Events(const std::string& user) const {
        Profile profile = testing::DavProfile("localhost");
        profile.Incoming.Login = user;
        DavSync client(profile, DavSync::kCalendars, DavSync::SharedHttp(), testing::DavSecrets());
        return client.ReadSingleCalendar(user, "secret", {}).second;
    }

    std::shared_ptr<testing::LeaseLog> leases = std::make_shared<testing::LeaseLog>();
    std::unique_ptr<QWidget> host;
    testing::LiveWindow window;
};

TEST_F(AvailabilityWindow, CopyThenFollowThroughTheCloudRunnerAndTheFollowRunsAfterTheSourceSync) {
    Put("alice@example.test", "home/a.ics", Busy("a", 2));
    Put("alice@example.test", "home/b.ics", Busy("b", 3));
    Inbox& w = Open();
    InboxAvailability& panel = w.Availability();
    ASSERT_TRUE(Press(w, "AvailabilityOpen"));
    ASSERT_TRUE(panel.AvailabilityPair);
    ASSERT_TRUE(Press(w, "AvailabilityPreview"));
    ASSERT_TRUE(panel.AvailabilityPreview);
    ASSERT_EQ(panel.AvailabilityPreview->Slots->size(), 2u);
    ASSERT_TRUE(Press(w, "AvailabilityCopy", [](QWidget& shown) {
        shown.findChildren<QCheckBox*>("AvailabilitySlot").at(1)->click();
    }));
    EXPECT_EQ(Events("bob@example.test").size(), 1u);
    EXPECT_FALSE(panel.AvailabilityPair);

    // The slot left out, now followed: the rule is made and mirrored at once.
    ASSERT_TRUE(Press(w, "AvailabilityOpen"));
    ASSERT_TRUE(Press(w, "AvailabilityPreview"));
    ASSERT_EQ(panel.AvailabilityPreview->Slots->size(), 1u);
    ASSERT_TRUE(Press(w, "AvailabilityFollow"));
    ASSERT_EQ(w.Store()->AvailabilityRules("space-1", 0).size(), 1u);
    EXPECT_EQ(Events("bob@example.test").size(), 2u);

    // A new busy time of the source reaches the target with the next sync of the source.
    Put("alice@example.test", "home/c.ics", Busy("c", 5));
    bool synced = false;
    w.Services().SyncService(0, kCalendars, true, false, false, [&] { synced = true; });
    ASSERT_TRUE(WaitUntil([&] { return synced; }, 60'000));
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Events("bob@example.test").size(), 3u);
    EXPECT_EQ(leases->Released, static_cast<int>(leases->Asked.size()));
}

}  // namespace
}  // namespace tarnwick
