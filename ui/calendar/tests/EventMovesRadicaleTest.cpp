// Moves and deletions across this computer's calendar and a Radicale calendar behind TLS, with the
// real DAV client: one occurrence of a weekly series moved out (the series written back under its
// entity tag), a local event copied into the server and read back, a UID the server already holds,
// a series changed on the server meanwhile, and a stop after two of five deletions. Each test has a
// user of its own, so each account lists one calendar.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarLayout.h"
#include "calendar/EventActions.h"
#include "calendar/tests/CalendarWindow.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "shell/JobsView.h"

namespace tarnwick {
namespace {

using namespace organizer;
using calendar_view::Midnight;

std::string Calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// A weekly series on Mondays at 09:00 UTC from 1 March 2027.
const std::string kWeekly = Calendar(
    "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Point hebdo\r\n"
    "DTSTART:20270301T090000Z\r\nDTEND:20270301T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\nEND:VEVENT\r\n");

std::string Single(const std::string& uid, int day) {
    const std::string date = "202703" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    return Calendar("BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:" + uid + "\r\nDTSTART:" + date +
                    "T090000Z\r\nDTEND:" + date + "T100000Z\r\nEND:VEVENT\r\n");
}

class EventMoves : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{"occurrence", "secret"}, {"copy", "secret"}, {"twice", "secret"}, {"changed", "secret"},
                       {"stop", "secret"}});
        for (const char* user : {"occurrence", "copy", "twice", "changed", "stop"}) MakeCalendar(user, "home", {"VEVENT"});
    }
    static void TearDownTestSuite() { StopRadicale(); }

    // The user's account synced into the stand-in, as source 0.
    void Bind(const std::string& user) {
        user_ = user;
        Profile profile = testing::DavProfile();
        profile.Incoming.Login = user;
        profile.Address = user + "@example.test";
        account_ = w.window.Add(profile, testing::DavSecrets());
        w.window.MutableStore()->SetDav(account_, kCalendars, true, std::nullopt);
        bool loaded = false;
        w.window.Services().LoadServices(account_, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
        Sync();
    }
    void Sync() {
        bool synced = false;
        w.window.Services().SyncService(account_, kCalendars, true, false, false, [&] { synced = true; });
        ASSERT_TRUE(WaitUntil([&] { return synced; }, 60'000));
    }
    // The occurrences shown over March 2027.
    std::vector<Appointment> March() {
        std::optional<AppointmentList> list;
        w.calendar.Appointments(Midnight(QDate(2027, 3, 1)), Midnight(QDate(2027, 4, 1)), {},
                                [&](AppointmentList l) { list = std::move(l); }, [](std::exception_ptr) {});
        EXPECT_TRUE(WaitUntil([&] { return list.has_value(); }));
        std::vector<Appointment> items = list ? list->Items : std::vector<Appointment>{};
        std::stable_sort(items.begin(), items.end(),
                         [](const Appointment& a, const Appointment& b) { return a.Entry.Start < b.Entry.Start; });
        return items;
    }
    void Apply(const std::vector<Appointment>& items, std::optional<int> destination, EventScope scope,
               const std::function<void(ImportStatus&)>& changed = {}) {
        bool done = false;
        actions.ApplyEventSelection(items, destination, scope, false, [&] { done = true; });
        if (changed)
            if (const auto status = w.window.Jobs().ActiveJob())
                status->Changed = [status, changed, refresh = status->Changed] {
                    if (refresh) refresh();
                    changed(*status);
                };
        ASSERT_TRUE(WaitUntil([&] { return done; }, 60'000));
        // The job ends by syncing the server calendar again; its read lands a little later.
        ASSERT_TRUE(WaitUntil([&] { return !w.window.State(account_, kCalendars)->Running; }, 60'000));
    }
    std::string Get(const std::string& resource) const {
        return Send(user_, "GET", "home/" + resource, {}, "text/calendar").Body;
    }
    // The events on the server, by UID.
    std::vector<std::string> ServerUids() const {
        Profile profile = testing::DavProfile();
        profile.Incoming.Login = user_;
        DavSync client(profile, DavSync::kCalendars, DavSync::SharedHttp(), testing::DavSecrets());
        std::vector<std::string> uids;
        for (const DavEntry& entry : client.Read(user_, "secret", {}))
            if (entry.Event) uids.push_back(entry.Event->Id());
        std::sort(uids.begin(), uids.end());
        return uids;
    }
    std::vector<CalendarFile> Local() const {
        std::vector<CalendarFile> files;
        for (auto& [file, calendar] : w.window.Store()->LocalCalendarEvents()) files.push_back(file);
        return files;
    }

    testing::CalendarStandIn w;
    EventActions actions{w.window, w.window.ServicesFeature(), w.window.Jobs(), w.calendar};
    std::string user_;
    int account_ = 0;
};

TEST_F(EventMoves, OneOccurrenceOfAWeeklySeriesMovesToThisComputer) {
    Put("occurrence", "home/weekly.ics", kWeekly);
    Bind("occurrence");
    const auto march = March();
    ASSERT_EQ(march.size(), 5u);
    const std::string before = w.window.State(account_, kCalendars)->Items.front().Event->ETag().value();

    Apply({march[1]}, -1, EventScope::Occurrence);
    EXPECT_EQ(w.window.notices.back(), "Déplacement terminé · 1 / 1");
    // The occurrence of 8 March is a local event of its own...
    const auto local = Local();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local.front().Master().Start, march[1].Entry.Start);
    EXPECT_FALSE(local.front().Repeats());
    // ...and the server's series left it out, written over the tag the page had read.
    const std::string series = Get("weekly.ics");
    EXPECT_NE(series.find("RRULE:"), std::string::npos) << series;
    EXPECT_NE(series.find("EXDATE"), std::string::npos) << series;
    EXPECT_NE(series.find("20270308T090000Z"), std::string::npos) << series;
    // The server calendar was read again at the end: one occurrence fewer.
    const auto after = March();
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const Appointment& a) { return a.Account == account_; }), 4);
    EXPECT_NE(w.window.State(account_, kCalendars)->Items.front().Event->ETag().value(), before);
    EXPECT_TRUE(w.window.Jobs().JobSources.empty());

    // The rest through the dialog with "Toute la série": the whole file is copied, the resource goes.
    actions.ConfirmEventAction({after[2]}, false);
    QDialog* dialog = actions.OpenDialog();
    ASSERT_TRUE(dialog);
    auto* scope = dialog->findChild<QComboBox*>("EventScope");
    auto* destination = dialog->findChild<QComboBox*>("EventDestination");
    ASSERT_TRUE(scope && destination);
    EXPECT_EQ(destination->count(), 1) << "this computer's calendar only";
    EXPECT_EQ(dialog->findChild<QLabel*>("EventScopeHint")->text(),
              "Les autres occurrences restent dans le calendrier d’origine.");
    scope->setCurrentIndex(2);
    EXPECT_EQ(dialog->findChild<QLabel*>("EventScopeHint")->text(),
              "Toutes les occurrences passées et futures de chaque série.");
    bool ended = false;
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("ConfirmEventAction"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] {
        ended = !w.window.notices.empty() && w.window.notices.back() == "Déplacement terminé · 1 / 1" && !w.window.Jobs().ActiveJob() &&
                Local().size() == 2;
        return ended;
    }, 60'000));
    EXPECT_TRUE(ServerUids().empty());
    EXPECT_EQ(Send(user_, "GET", "home/weekly.ics", {}, "text/calendar").Status, 404);
}

TEST_F(EventMoves, ALocalEventIsCopiedIntoTheServerAndLeavesThisComputer) {
    Bind("copy");
    w.window.Store()->SaveEvent(CalendarFile(Single("local-one", 10)), std::nullopt, -1);
    const auto march = March();
    ASSERT_EQ(march.size(), 1u);
    Apply(march, account_, EventScope::Series);
    EXPECT_EQ(w.window.notices.back(), "Déplacement terminé · 1 / 1");
    EXPECT_EQ(ServerUids(), std::vector<std::string>{"local-one"});
    EXPECT_TRUE(Local().empty());
    EXPECT_EQ(w.window.State(account_, kCalendars)->Items.size(), 1u);
}

TEST_F(EventMoves, AUidTheServerHoldsLeavesTheLocalEvent) {
    Put("twice", "home/dup.ics", Single("dup", 11));
    Bind("twice");
    w.window.Store()->SaveEvent(CalendarFile(Single("dup", 12)), std::nullopt, -1);
    std::vector<Appointment> local;
    for (const Appointment& a : March())
        if (a.Account < 0) local.push_back(a);
    ASSERT_EQ(local.size(), 1u);
    Apply(local, account_, EventScope::Series);
    EXPECT_EQ(w.window.notices.back(), "! Événement déjà présent ou modifié. Vérifiez les calendriers. · 0 / 1");
    EXPECT_EQ(Local().size(), 1u);
    EXPECT_EQ(ServerUids(), std::vector<std::string>{"dup"});
}

TEST_F(EventMoves, ASeriesChangedOnTheServerIsNotOverwritten) {
    Put("changed", "home/weekly.ics", kWeekly);
    Bind("changed");
    const auto march = March();
    ASSERT_EQ(march.size(), 5u);
    // Another client edits the series after the page read it.
    std::string edited = kWeekly;
    edited.replace(edited.find("Point hebdo"), 11, "Point revu");
    Put("changed", "home/weekly.ics", edited);
    Apply({march[2]}, -1, EventScope::Occurrence);
    EXPECT_EQ(w.window.notices.back(), "! Opération non confirmée. Vérifiez les calendriers avant de réessayer. · 0 / 1");
    // The destination was written first: the occurrence is now here as well, never lost.
    EXPECT_EQ(Local().size(), 1u);
    EXPECT_EQ(Get("weekly.ics").find("EXDATE"), std::string::npos);
    EXPECT_NE(Get("weekly.ics").find("Point revu"), std::string::npos);
}

TEST_F(EventMoves, AStopAfterTwoOfFive) {
    for (int i = 1; i <= 5; ++i) Put("stop", "home/e" + std::to_string(i) + ".ics", Single("e" + std::to_string(i), 10 + i));
    Bind("stop");
    const auto march = March();
    ASSERT_EQ(march.size(), 5u);
    Apply(march, std::nullopt, EventScope::Series, [](ImportStatus& status) {
        if (status.Done == 2 && !status.StopRequested) status.Stop();
    });
    EXPECT_EQ(w.window.notices.back(), "! Opération arrêtée. · 2 / 5");
    EXPECT_EQ(ServerUids(), (std::vector<std::string>{"e3", "e4", "e5"}));
}

}  // namespace
}  // namespace tarnwick
