// Deleting Microsoft appointments from the calendar page against the fake Graph: one appointment asked
// for through the selection's dialog (no job of the DAV kind), a whole series from the editor's
// confirmation, and an appointment the cache no longer holds, refused before any request.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QTest>

#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarLayout.h"
#include "calendar/EventActions.h"
#include "calendar/tests/CalendarWindow.h"
#include "graph/tests/GraphSuite.h"
#include "shell/JobsView.h"
#include "support/KeyringPeer.h"

// Runs deletions from the calendar's actions through to the fake server. SetUp fills the server
// with a single appointment and a weekly series, then syncs them into the window's store. Tests
// take an appointment from the page's own list, pass it to EventActions, and compare the events
// left on the server, the last notice and the calls to CloseEditor.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;
using nlohmann::json;
using testing::GraphFake;

class MicrosoftDeletion : public testing::GraphSuite {
protected:
    void SetUp() override {
        GraphSuite::SetUp();
        json master = GraphFake::Event("SER=1", "Cours", "2027-02-03T08:00:00", "2027-02-03T09:00:00", false, 5);
        master["type"] = "seriesMaster";
        // Weekly on Wednesdays from 3 February, two occurrences: 3 and 10 February. A numbered
        // range ends by its count, so endDate is a mere placeholder.
        master["recurrence"] = {{"pattern",
                                 {{"type", "weekly"}, {"interval", 1}, {"month", 0}, {"dayOfMonth", 0},
                                  {"daysOfWeek", {"wednesday"}}, {"firstDayOfWeek", "monday"}, {"index", "first"}}},
                                {"range",
                                 {{"type", "numbered"}, {"startDate", "2027-02-03"}, {"endDate", "0001-01-01"},
                                  {"recurrenceTimeZone", "Romance Standard Time"}, {"numberOfOccurrences", 2}}}};
        json occurrence = GraphFake::Event("OCC=2", "Cours", "2027-02-10T08:00:00", "2027-02-10T09:00:00", false, 6);
        occurrence["type"] = "occurrence";
        // Ties the 10 February event to its master, so both belong to one series.
        occurrence["seriesMasterId"] = "SER=1";
        graph_->Configure(Mailbox({GraphFake::Event("EV=1", "Dentiste", "2027-02-12T08:00:00", "2027-02-12T09:00:00"),
                                   master, occurrence}));
        w.window.Add(*profile_, *secret_);
        w.window.MutableStore()->SetDav(kAccount, kCalendars, true, std::vector<DavEntry>{});
        w.window.MutableStore()->SaveAgendaSelection(kAccount, std::vector<std::string>{""});
        bool loaded = false, synced = false;
        w.window.Services().LoadServices(kAccount, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
        w.window.Services().SyncService(kAccount, kCalendars, true, false, false, [&] { synced = true; });
        ASSERT_TRUE(WaitUntil([&] { return synced; }, 60'000));
        // Stops here if the sync brought nothing, before a test fails on a missing title.
        ASSERT_FALSE(w.window.State(kAccount, kCalendars)->Items.empty());
        // Records what each close request carries: no value for a single appointment, the series
        // for a whole one.
        actions.hooks.CloseEditor = [this](const std::optional<GraphSeries>& series) { closed.push_back(series); };
    }
    // Lists February 2027 through the page and returns the first item with this title. Both events
    // of the series are called "Cours", so the title alone does not tell them apart. A missing
    // title records a failure and returns an empty appointment, and the test goes on.
    Appointment Shown(const std::string& title) {
        std::optional<AppointmentList> list;
        w.calendar.Appointments(calendar_view::Midnight(QDate(2027, 2, 1)), calendar_view::Midnight(QDate(2027, 3, 1)),
                                {}, [&](AppointmentList l) { list = std::move(l); }, [](std::exception_ptr) {});
        EXPECT_TRUE(WaitUntil([&] { return list.has_value(); }));
        for (const Appointment& a : list->Items)
            if (a.Entry.Title == title) return a;
        ADD_FAILURE() << title;
        return {};
    }
    // Clicks the named button in the open dialog and waits for the deletion to end; a missing
    // dialog or button gives false at once. ActiveJob() can be unset while a Microsoft deletion is
    // still running, so the wait also needs a notice. That works as long as no notice was posted
    // before the click.
    bool Confirm(const QString& name) {
        QDialog* dialog = actions.OpenDialog();
        auto* button = dialog ? dialog->findChild<QAbstractButton*>(name) : nullptr;
        if (!button) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return WaitUntil([&] { return !w.window.Jobs().ActiveJob() && !w.window.notices.empty(); }, 60'000);
    }
    std::vector<std::string> Ids() const {
        std::vector<std::string> ids;
        // The state is kept in a local because the loop walks references into it.
        const json state = graph_->State();
        for (const json& e : state["events"][kDefault]) ids.push_back(e["id"].get<std::string>());
        return ids;
    }

    // Declared before actions, which is built from its window and calendar.
    testing::CalendarStandIn w;
    EventActions actions{w.window, w.window.ServicesFeature(), w.window.Jobs(), w.calendar};
    std::vector<std::optional<GraphSeries>> closed;
};

TEST_F(MicrosoftDeletion, OneAppointmentThroughTheSelectionDialog) {
    const Appointment dentist = Shown("Dentiste");
    actions.ConfirmEventAction({dentist}, true);
    ASSERT_TRUE(Confirm("ConfirmEventAction"));
    EXPECT_EQ(w.window.notices.back(), "Suppression terminée");
    // The series stays whole, master and occurrence, in the server's order.
    EXPECT_EQ(Ids(), (std::vector<std::string>{"SER=1", "OCC=2"}));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_FALSE(closed.front().has_value());
    EXPECT_TRUE(w.window.Jobs().JobSources.empty());
}

TEST_F(MicrosoftDeletion, AWholeSeriesFromTheEditor) {
    const Appointment second = Shown("Cours");
    // The series is read from the synced store, starting from the event of one listed appointment.
    const GraphSeries series = Organizer().ReadSeries(*w.window.Store(), kAccount, std::nullopt, *second.Entry.Event, {});
    bool draftOpen = true;
    // Reports the series draft as still open for the whole deletion.
    actions.hooks.SeriesDraftOpen = [&] { return draftOpen; };
    actions.ConfirmMicrosoftSeriesDeletion(second, series);
    ASSERT_TRUE(Confirm("ConfirmMicrosoftSeriesDeletion"));
    EXPECT_EQ(w.window.notices.back(), "Suppression terminée");
    // Master and occurrence are both gone, and the unrelated appointment remains.
    EXPECT_EQ(Ids(), std::vector<std::string>{"EV=1"});
    ASSERT_EQ(closed.size(), 1u);
    // Holds only if a series was passed and equals the one confirmed; a close without a value
    // would fail.
    EXPECT_EQ(closed.front(), series);
}

TEST_F(MicrosoftDeletion, AnAppointmentTheCacheNoLongerHoldsIsRefused) {
    Appointment gone = Shown("Dentiste");
    // Changes the ETag on this copy alone, so the store still holds the synced one and the two no
    // longer match.
    gone.Entry.Event = gone.Entry.Event->WithETag("W/\"99\"");
    // Forgets the requests of the setup's sync, so that Sent() below shows just what the deletion
    // sends.
    graph_->Server().ClearRequests();
    actions.DeleteMicrosoftAppointment(gone, std::nullopt);
    // Read without waiting: the refusal is posted before DeleteMicrosoftAppointment returns.
    EXPECT_EQ(w.window.notices.back(), "! Conflit sur le serveur. Actualisez avant de réessayer.");
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(w.window.Jobs().ActiveJob());
}

}  // namespace
}  // namespace tarnwick
