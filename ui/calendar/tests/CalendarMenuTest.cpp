// The calendar side menu as built: the rows in their order with the agendas indented, this computer's
// calendar alone without accounts, the status lines with and without the source's name, and focusing a
// source (one shown, the others hidden and stored; a source not on show refused with its sentence).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "calendar/tests/CalendarWindow.h"

namespace tarnwick {
namespace {

using namespace organizer;

Profile Named(const std::string& label) {
    Profile p;
    p.Address = label + "@example.test";
    p.Incoming = {"imap.example.test", 993, false, p.Address};
    p.Outgoing = {"smtp.example.test", 465, false, p.Address};
    p.Label = label;
    return p;
}

// Each row is known by its object name, "CalendarSource" followed by the source's number: -1 is
// this computer's calendar. The prefix test drops other buttons such as RefreshCalendars, and the
// order is the one in which findChildren yields them.
std::vector<std::string> Rows(QWidget* menu) {
    std::vector<std::string> rows;
    for (auto* button : menu->findChildren<QAbstractButton*>())
        if (button->objectName().startsWith("CalendarSource")) rows.push_back(button->objectName().toStdString());
    return rows;
}

std::vector<QString> Statuses(QWidget* menu) {
    std::vector<QString> lines;
    for (auto* label : menu->findChildren<QLabel*>("CalendarStatus")) lines.push_back(label->text());
    return lines;
}

TEST(CalendarMenu, RowsInTheirOrder) {
    testing::CalendarStandIn w;
    // The navigation comes back as a widget that the test owns, and it shows the sources as they
    // were at the call. After a change a new one has to be built, as below.
    std::unique_ptr<QWidget> alone(w.calendar.OrganizerNavigation());
    EXPECT_EQ(Rows(alone.get()), std::vector<std::string>{"CalendarSource-1"}) << "no calendar: this computer's alone";
    EXPECT_EQ(alone->findChildren<QAbstractButton*>("RefreshCalendars").size(), 0u);

    w.window.Add(Named("Perso"));
    w.window.Add(Named("Studio"));
    // Service 1 is made before service 0, yet row 0 is expected first: the order of the rows does
    // not follow the order in which services were made.
    w.Service(1);
    w.Service(0);
    // The trailing 0 ties the agenda to account 0. That is why its row, numbered kAgendaBase + 5 =
    // 1000000005, is expected between rows 0 and 1 and its tooltip names Perso.
    w.window.Services().Sources().RemoteAgendas[kAgendaBase + 5] = {RemoteAgenda{"x", "Équipe", "#335577", false}, 0};
    w.Service(kAgendaBase + 5);
    std::unique_ptr<QWidget> menu(w.calendar.OrganizerNavigation());
    EXPECT_EQ(Rows(menu.get()), (std::vector<std::string>{"CalendarSource0", "CalendarSource1000000005",
                                                           "CalendarSource1", "CalendarSource-1"}));
    auto* agenda = menu->findChild<QAbstractButton*>("CalendarSource1000000005");
    ASSERT_TRUE(agenda);
    EXPECT_EQ(agenda->parentWidget()->contentsMargins().left(), 14) << "an agenda sits indented under its account";
    EXPECT_EQ(agenda->toolTip(), "Équipe · Perso · Lecture seule");
    EXPECT_EQ(menu->findChildren<QAbstractButton*>("RefreshCalendars").size(), 1u);
}

TEST(CalendarMenu, StatusLinesNameTheSourceFromThreeOn) {
    testing::CalendarStandIn w;
    w.window.Add(Named("Perso"));
    w.window.Add(Named("Studio"));
    // Studio has no service yet, so only Perso and this computer count as sources and the status
    // stands without a name. Making service 1 below brings the count to three, and the same status
    // gains the "Perso · " prefix.
    w.Service(0)->Status = ServiceStatus::Fixed("Synchronisation impossible");
    std::unique_ptr<QWidget> two(w.calendar.OrganizerNavigation());
    EXPECT_EQ(Statuses(two.get()), std::vector<QString>{"Synchronisation impossible"});
    w.Service(1);
    std::unique_ptr<QWidget> three(w.calendar.OrganizerNavigation());
    EXPECT_EQ(Statuses(three.get()), std::vector<QString>{"Perso · Synchronisation impossible"});
}

TEST(CalendarMenu, FocusingASource) {
    testing::CalendarStandIn w;
    w.window.Add(Named("Perso"));
    w.window.Add(Named("Studio"));
    w.Service(0);
    w.Service(1, false);
    w.calendar.FocusSource(1);
    // A refusal leaves no trace beyond the notice: no preference is stored and nothing is redrawn.
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"! Activez la synchronisation dans les paramètres du compte."});
    EXPECT_TRUE(w.remembered.empty());
    EXPECT_EQ(w.window.draws, 0);

    // Source 0 starts hidden, so focusing it has to do two things: show 0 and hide -1. Source 1 is
    // not on show and so does not enter the hidden set.
    w.calendar.HiddenCalendars = {0};
    w.calendar.FocusSource(0);
    EXPECT_EQ(w.calendar.HiddenCalendars, (std::set<int>{-1}));
    // Keys are "calendar.hidden." plus the source's number, with 1 for hidden and 0 for shown.
    // Both changes together cost a single redraw.
    EXPECT_EQ(w.remembered, (std::vector<std::pair<std::string, int>>{{"calendar.hidden.0", 0}, {"calendar.hidden.-1", 1}}));
    EXPECT_EQ(w.window.draws, 1);

    // A row's click stores the change; clicking the same state again stores nothing.
    w.remembered.clear();
    // The focus above left -1 hidden, so the first call changes something and stores 0; the second
    // finds it shown already.
    w.calendar.SetCalendarVisible(-1, true);
    w.calendar.SetCalendarVisible(-1, true);
    EXPECT_EQ(w.remembered, (std::vector<std::pair<std::string, int>>{{"calendar.hidden.-1", 0}}));
}

}  // namespace
}  // namespace tarnwick
