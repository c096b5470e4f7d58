// The real window, offscreen, on an account whose calendar is a Radicale behind TLS: the page syncs the
// calendar, Ctrl+A picks the week, Delete asks, and the confirmed job deletes every event on the server
// under its entity tag, then reads the calendar again so the page shows it empty.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include "calendar/EventActions.h"
#include "calendar/EventPicker.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "shell/CalendarView.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;

constexpr const char* kUser = "alice@example.test";

class EventPage : public testing::DavRadicaleSuite {
protected:
    // The account's incoming host is the mail peer's "localhost": its HTTPS goes to Radicale.
    static void SetUpTestSuite() {
        ca_ = std::make_unique<testing::TestCa>();
        radicale_ = std::make_unique<testing::RadicalePeer>(
            std::vector<testing::RadicalePeer::User>{{kUser, "secret"}},
            ca_->Issue("radicale", {std::string("DNS:") + testing::kDavHost, "DNS:localhost"}));
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(testing::kDavHost, 443, radicale_->Port());
        ProviderHttp::RouteForTests("localhost", 443, radicale_->Port());
        MakeCalendar(kUser, "home", {"VEVENT"});
        for (const std::string day : {"04", "05", "06"})
            Put(kUser, "home/e" + day + ".ics",
                "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:e" + day +
                    "\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Revue " + day + "\r\nDTSTART:202701" + day +
                    "T090000Z\r\nDTEND:202701" + day + "T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    }
    static void TearDownTestSuite() {
        ProviderHttp::RouteForTests("localhost", 443, 0);
        StopRadicale();
    }
};

TEST_F(EventPage, CtrlADeleteAndConfirmEmptyTheServerWeek) {
    testing::LiveWindow window;
    window.Seed({{testing::Account("alice"), "secret"}}, {{"calendar.mode", 1}});
    {
        AccountCache store(window.Profile());
        store.SetDav(0, kCalendars, true, std::nullopt);
    }
    ConnectionPool::ClearAll();
    Inbox& inbox = window.Make();
    ASSERT_TRUE(window.Start());
    inbox.Calendar().ShownDate = QDate(2027, 1, 4);
    inbox.Go(pages::kCalendar);
    ASSERT_TRUE(WaitUntil([&] {
        const EventPicker* picker = inbox.Calendar().Picker();
        return picker && picker->Selection().Size() == 3;
    }, 60'000));

    QTest::keyClick(&inbox, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&inbox, Qt::Key_Delete);
    QDialog* dialog = inbox.Events().OpenDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Supprimer des événements");
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("ConfirmEventAction"), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] {
        const auto captions = window.Captions();
        return std::find(captions.begin(), captions.end(), "Suppression terminée · 3 / 3") != captions.end();
    }, 60'000));
    const auto listing = Send(kUser, "PROPFIND", "home/", {}, "application/xml");
    EXPECT_EQ(listing.Body.find(".ics"), std::string::npos) << listing.Body;
    // The forced sync after the job: the page's next drawing has nothing left.
    EXPECT_TRUE(WaitUntil([&] {
        const EventPicker* picker = inbox.Calendar().Picker();
        const auto state = inbox.Services().Sources().State(0, kCalendars);
        return state && state->Items.empty() && picker && picker->Selection().Size() == 0;
    }, 60'000));
    EXPECT_FALSE(inbox.Jobs().ActiveJob());
}

}  // namespace
}  // namespace tarnwick
