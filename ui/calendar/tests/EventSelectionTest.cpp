// Picking events on the calendar page of the real window, offscreen, over local calendars of a real
// profile, and the jobs that move and delete them: the selection rule as a table (a weekly event
// counted once, Shift ranges that never unpick), the keys and the tile gestures, the refusals before
// any dialog, and local deletions in batches of 50 (one batch when purging).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <map>

#include "calendar/CalendarBoards.h"
#include "calendar/EventActions.h"
#include "calendar/EventPicker.h"
#include "shell/CalendarView.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
#include "shell/PageNumbers.h"
#include "shell/ServiceState.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

std::string Stamp(QDate day, int hour) {
    return day.toString("yyyyMMdd").toStdString() + QStringLiteral("T%1").arg(hour, 2, 10, QChar('0')).toStdString() +
           "0000";
}

CalendarFile Timed(const std::string& uid, const std::string& title, QDate day, int hour,
                   const std::string& extra = {}) {
    return CalendarFile(CalendarFile::Wrap({"BEGIN:VEVENT\nUID:" + uid + "\nDTSTAMP:20270101T000000Z\nSUMMARY:" + title +
                                            "\nDTSTART:" + Stamp(day, hour) + "\nDTEND:" + Stamp(day, hour + 1) + "\n" +
                                            extra + "END:VEVENT"}));
}

Appointment Occurrence(const CalendarFile& file, int source, QDate day, int hour) {
    DavEntry entry;
    entry.Title = "x";
    entry.Start = DateTime::Of(day.year(), day.month(), day.day(), hour, 0, 0, DateKind::Local);
    entry.End = DateTime::Of(day.year(), day.month(), day.day(), hour + 1, 0, 0, DateKind::Local);
    entry.Event = file;
    return {source, entry};
}

TEST(EventSelection, OneEntryPerEventAndRangesThatNeverUnpick) {
    const QDate monday(2027, 1, 4);
    const CalendarFile weekly = Timed("w", "Hebdo", monday, 8, "RRULE:FREQ=WEEKLY\n");
    std::vector<Appointment> shown;
    // Given out of order: the list follows the starts, the weekly event under its first occurrence.
    for (int i = 7; i >= 0; --i) shown.push_back(Occurrence(Timed("e" + std::to_string(i), "E", monday, 9 + i), -1, monday, 9 + i));
    for (int week = 3; week >= 0; --week) shown.push_back(Occurrence(weekly, -1, monday.addDays(7 * week), 8));
    // The same file in another calendar is another entry.
    shown.push_back(Occurrence(weekly, -3, monday, 8));
    EventSelection selection(std::make_shared<const std::vector<Appointment>>(shown));
    ASSERT_EQ(selection.Size(), 10);
    EXPECT_EQ(selection.Item(0).Entry.Start, Occurrence(weekly, -1, monday, 8).Entry.Start);
    EXPECT_NE(selection.Index(shown[8]), selection.Index(shown.back()));
    EXPECT_EQ(selection.Index(shown[8]), selection.Index(shown[11]));

    // The third week's tile picks the weekly event, and its occurrence is the one acted on.
    selection.Toggle(shown[9], false);
    ASSERT_EQ(selection.PickedCount(), 1);
    EXPECT_EQ(selection.PickedAppointments().front(), shown[9]);

    struct Step {
        int position;  // of the item list
        bool range;
        std::vector<int> picked;
    };
    const std::vector<Step> steps{
        {4, false, {0, 4}},
        {7, true, {0, 4, 5, 6, 7}},   // 4 to 7
        {5, false, {0, 4, 6, 7}},     // a plain click unpicks
        {2, true, {0, 2, 3, 4, 5, 6, 7}},  // 5 to 2: adds, never removes
        {9, true, {0, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Step& step : steps) {
        selection.Toggle(selection.Item(step.position), step.range);
        std::vector<int> picked;
        for (int i = 0; i < 10; ++i)
            if (selection.Picked(i)) picked.push_back(i);
        EXPECT_EQ(picked, step.picked) << step.position;
        EXPECT_EQ(selection.Anchor(), step.position);
    }
    selection.SelectAll(true);
    EXPECT_TRUE(selection.AllPicked());
    EXPECT_EQ(selection.Anchor(), -1);
    selection.Toggle(selection.Item(3), true);  // no anchor: a plain toggle
    EXPECT_EQ(selection.PickedCount(), 9);
}

struct PickWindow : testing::LiveWindow {
    Inbox& Open(const std::vector<CalendarFile>& events, QDate shown, int mode = 1, bool second = false,
                QSize size = {1360, 900}) {
        Seed({{testing::Account("alice"), "secret"}}, {{"calendar.mode", mode}});
        {
            AccountCache store(Profile());
            if (second) store.SaveCalendar(std::nullopt, "Travail", "#0E7490");
            for (const CalendarFile& file : events) store.SaveEvent(file, std::nullopt, -1);
        }
        ConnectionPool::ClearAll();
        Inbox& w = Make();
        w.resize(size);
        EXPECT_TRUE(Start());
        w.Calendar().ShownDate = shown;
        w.Calendar().hooks.OpenEvent = [this](const Appointment& a) { opened.push_back(QString::fromStdString(a.Entry.Title)); };
        w.Go(pages::kCalendar);
        EXPECT_TRUE(Drawn());
        return w;
    }
    // Waits for a drawing of the board (a new picker with its tiles).
    bool Drawn(EventPicker* before = nullptr) const {
        return WaitUntil([&] {
            // Looking for the tiles runs the event loop, which may replace the picker: it is taken after.
            const bool tiles = !Tiles().empty();
            EventPicker* picker = inbox->Calendar().Picker();
            return picker && picker != before && tiles == (picker->Selection().Size() > 0);
        }, 10'000);
    }
    std::vector<EventTile*> Tiles() const {
        QWidget* board = testing::ShownChild<QWidget>(*inbox, "CalendarBoard", 100);
        std::vector<EventTile*> tiles;
        if (board)
            for (auto* tile : board->findChildren<EventTile*>())
                if (tile->isVisibleTo(inbox.get())) tiles.push_back(tile);
        return tiles;
    }
    EventTile* Tile(const QString& title) const {
        for (EventTile* tile : Tiles())
            if (tile->TitleText() == title || tile->TitleText() == QStringLiteral("↻ ") + title) return tile;
        return nullptr;
    }
    EventPicker& Picker() const { return *inbox->Calendar().Picker(); }
    QString Count() const {
        auto* label = inbox->findChild<QLabel*>("EventSelectionCount");
        return label ? label->text() : QString();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(inbox.get(), key, modifiers);
    }
    // Clicks the dialog's button by name once the dialog shows.
    bool Answer(const QString& button) const {
        QAbstractButton* found = nullptr;
        WaitUntil([&] {
            QDialog* dialog = inbox->Events().OpenDialog();
            found = dialog ? dialog->findChild<QAbstractButton*>(button) : nullptr;
            return found != nullptr;
        }, 5'000);
        if (!found) return false;
        QTest::mouseClick(found, Qt::LeftButton);
        return true;
    }
    bool Noticed(const std::string& text) const {
        return WaitUntil([&] {
            const auto all = Captions();
            return std::find(all.begin(), all.end(), text) != all.end();
        }, 20'000);
    }
    int Stored() const { return static_cast<int>(inbox->Store()->LocalCalendarEvents().size()); }
    std::vector<QString> opened;
};

TEST(EventPicking, KeysAndTileGestures) {
    const QDate monday(2027, 1, 4);
    PickWindow window;
    Inbox& inbox = window.Open({Timed("a", "Atelier", monday, 9), Timed("b", "Bilan", monday.addDays(1), 9),
                                Timed("c", "Café", monday.addDays(2), 9),
                                Timed("w", "Hebdo", monday, 14, "RRULE:FREQ=DAILY;COUNT=3\n")},
                               monday);
    EXPECT_TRUE(testing::ShownChild<QAbstractButton>(inbox, "StartEventSelection")->isEnabled());
    EXPECT_EQ(window.Picker().Selection().Size(), 4) << "the daily event counts once";

    // Outside selection mode Escape, Delete and Meta+A do nothing, and a click in the middle opens.
    window.Key(Qt::Key_A, Qt::MetaModifier);
    window.Key(Qt::Key_Delete);
    EXPECT_FALSE(window.Picker().Selecting());
    EventTile* bilan = window.Tile("Bilan");
    ASSERT_TRUE(bilan);
    ASSERT_GE(bilan->width(), 50);
    QTest::mouseClick(bilan, Qt::LeftButton, {}, QPoint(bilan->width() / 2, 5));
    EXPECT_EQ(window.opened, std::vector<QString>{"Bilan"});

    // The left 10 of a wide tile toggles and enters selection mode; then any click toggles.
    QTest::mouseClick(bilan, Qt::LeftButton, {}, QPoint(4, 5));
    EXPECT_TRUE(window.Picker().Selecting());
    EXPECT_EQ(window.Count(), "1 / 4");
    EXPECT_TRUE(bilan->Picked());
    EXPECT_EQ(bilan->property("class").toString(), "eventTile picked");
    QTest::mouseClick(window.Tile("Café"), Qt::LeftButton, {}, QPoint(30, 5));
    EXPECT_EQ(window.Count(), "2 / 4");
    // Every tile of the daily event shows it picked.
    QTest::mouseClick(window.Tile("Hebdo"), Qt::LeftButton, Qt::ControlModifier, QPoint(30, 5));
    int hebdo = 0;
    for (EventTile* tile : window.Tiles())
        if (tile->TitleText().endsWith("Hebdo")) {
            ++hebdo;
            EXPECT_TRUE(tile->Picked());
        }
    EXPECT_EQ(hebdo, 3);
    EXPECT_EQ(window.Count(), "3 / 4");
    window.Key(Qt::Key_Escape);
    EXPECT_FALSE(window.Picker().Selecting());
    EXPECT_FALSE(bilan->Picked());
    EXPECT_EQ(window.Picker().Selection().PickedCount(), 0);
    EXPECT_EQ(window.opened.size(), 1u);

    // Ctrl+A in a text box is the box's own.
    auto* box = new QLineEdit(&inbox);
    box->show();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(window.Picker().Selecting());
    delete box;

    // Ctrl+A picks the period and enters selection mode; the select-all text turns to "Désélectionner".
    window.Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(window.Picker().Selecting());
    EXPECT_EQ(window.Count(), "4 / 4");
    auto* all = inbox.findChild<QAbstractButton*>("EventSelectAll");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->findChild<QLabel*>()->text(), "Désélectionner");
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(window.Count(), "0 / 4");
    EXPECT_FALSE(inbox.findChild<QAbstractButton*>("DeleteEvents")->isEnabled());

    // Delete in selection mode asks for the picked events.
    QTest::mouseClick(bilan, Qt::LeftButton);
    window.Key(Qt::Key_Delete);
    ASSERT_TRUE(window.Answer("CancelEventAction"));
    EXPECT_EQ(window.Stored(), 4);

    // "Supprimer…" on a tile that is not picked is about that tile alone.
    const Appointment first = window.Picker().Selection().Item(0);
    ASSERT_NE(first.Entry.Title, "Bilan");
    QMenu single;
    window.Picker().FillMenu(single, first);
    ASSERT_EQ(single.actions().size(), 3);
    EXPECT_EQ(single.actions()[0]->text(), "Sélectionner");
    single.actions()[2]->trigger();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (dialog = inbox.Events().OpenDialog()) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel*>("EventActionTitle")->text(), QString::fromStdString(first.Entry.Title));
    ASSERT_TRUE(window.Answer("ConfirmEventAction"));
    ASSERT_TRUE(window.Noticed("Suppression terminée · 1 / 1"));
    EXPECT_EQ(window.Stored(), 3);
}

TEST(EventPicking, AnEmptyPeriodOffersNothing) {
    PickWindow window;
    Inbox& inbox = window.Open({}, QDate(2027, 1, 4));
    EXPECT_FALSE(testing::ShownChild<QAbstractButton>(inbox, "StartEventSelection")->isEnabled());
    window.Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(window.Picker().Selecting());
}

TEST(EventPicking, RefusalsBeforeAnyDialog) {
    const QDate monday(2027, 1, 4);
    PickWindow window;
    Inbox& inbox = window.Open({Timed("a", "Atelier", monday, 9),
                                Timed("i", "Invitation", monday, 11, "ORGANIZER:mailto:bob@example.test\n")},
                               monday);
    const std::vector<Appointment> items{window.Picker().Selection().Item(0), window.Picker().Selection().Item(1)};
    ASSERT_EQ(window.Picker().Selection().Size(), 2);
    // The only calendar is the selection's own: nothing to move to.
    inbox.Events().ConfirmEventAction(items, false);
    EXPECT_TRUE(window.Noticed("Créez un autre calendrier local pour déplacer ces événements."));
    EXPECT_FALSE(inbox.Events().OpenDialog());
    // An invitation from a server calendar is never touched; a read-only agenda refuses the whole lot.
    Appointment remote = items[1];
    remote.Account = 0;
    inbox.Events().ConfirmEventAction({items[0], remote}, true);
    EXPECT_TRUE(window.Noticed("Retirez les invitations du serveur de la sélection pour éviter un envoi aux participants."));
    remote.Account = organizer::kAgendaBase + 5;
    inbox.Events().ConfirmEventAction({items[0], remote}, true);
    EXPECT_TRUE(window.Noticed("La sélection contient un agenda en lecture seule."));
    // While a job runs nothing else starts.
    auto status = std::make_shared<ImportStatus>();
    inbox.Jobs().StartJob(status, false, -1);
    inbox.Events().ConfirmEventAction({items[0]}, true);
    EXPECT_TRUE(window.Noticed("Une autre opération est en cours."));
    inbox.Jobs().FinishJob(std::nullopt, false);
    EXPECT_FALSE(inbox.Events().OpenDialog());
}

TEST(EventDeletion, LocalBatchesOfFifty) {
    std::vector<CalendarFile> events;
    for (int i = 0; i < 240; ++i)
        events.push_back(Timed("n" + std::to_string(i), "N" + std::to_string(i), QDate(2027, 1, 4 + i / 20), i % 20));
    PickWindow window;
    Inbox& inbox = window.Open(events, QDate(2027, 1, 4), 2);
    ASSERT_EQ(window.Picker().Selection().Size(), 240);
    std::vector<Appointment> items;
    for (int p = 0; p < 240; ++p) items.push_back(window.Picker().Selection().Item(p));

    struct Case {
        std::size_t first, count;
        bool purge;
        std::vector<int> steps;  // Done after each batch
    };
    for (const auto& [first, count, purge, expected] : std::vector<Case>{
             {0, 3, false, {3}}, {3, 120, false, {50, 100, 120}}, {123, 117, true, {117}}}) {
        const std::vector<Appointment> batch(items.begin() + static_cast<std::ptrdiff_t>(first),
                                             items.begin() + static_cast<std::ptrdiff_t>(first + count));
        std::vector<int> steps;
        bool done = false;
        inbox.Events().ApplyEventSelection(batch, std::nullopt, EventScope::Series, purge, [&] { done = true; });
        const auto status = inbox.Jobs().ActiveJob();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->Deleting);
        // The progress card shows from the start.
        QWidget* slot = window.Part("JobSlot");
        ASSERT_TRUE(slot);
        EXPECT_FALSE(slot->isHidden());
        auto* counts = slot->findChild<QLabel*>("JobCounts");
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->text(), QStringLiteral("0 / %1 événements").arg(count));
        status->Changed = [&steps, status, refresh = status->Changed] {
            steps.push_back(status->Done);
            if (refresh) refresh();
        };
        ASSERT_TRUE(WaitUntil([&] { return done; }, 20'000));
        EXPECT_EQ(steps, expected) << count;
        EXPECT_FALSE(inbox.Jobs().ActiveJob());
        EXPECT_TRUE(inbox.Jobs().JobSources.empty());
        EXPECT_TRUE(slot->isHidden());
    }
    EXPECT_EQ(window.Stored(), 0);
    EXPECT_TRUE(window.Noticed("Suppression terminée · 117 / 117"));
}

TEST(EventMove, TheDialogWideAndNarrowAndAMoveToAnotherLocalCalendar) {
    const QDate monday(2027, 1, 4);
    const QString folder = qEnvironmentVariable("TARNWICK_EVENT_SHOTS");
    for (const QSize size : {QSize(1360, 900), QSize(390, 844)}) {
        PickWindow window;
        Inbox& inbox = window.Open({Timed("a", "Atelier", monday, 9), Timed("b", "Bilan", monday.addDays(1), 9),
                                    Timed("w", "Hebdo", monday, 14, "RRULE:FREQ=DAILY;COUNT=3\n")},
                                   monday, 1, true, size);
        // On a tile under 50 wide the left edge is no toggle: outside selection mode it opens the event.
        EventTile* atelier = window.Tile("Atelier");
        ASSERT_TRUE(atelier);
        EXPECT_EQ(atelier->width() >= 50, size.width() == 1360) << atelier->width();
        QTest::mouseClick(atelier, Qt::LeftButton, {}, QPoint(4, 5));
        EXPECT_EQ(window.Picker().Selecting(), atelier->width() >= 50) << atelier->width();
        EXPECT_EQ(window.opened.size(), atelier->width() >= 50 ? 0u : 1u);
        window.Picker().Finish();
        window.Key(Qt::Key_A, Qt::ControlModifier);
        if (!folder.isEmpty()) {
            QTest::qWait(200);
            inbox.grab().save(folder + QStringLiteral("/selection-%1.png").arg(size.width()));
        }
        QTest::mouseClick(inbox.findChild<QAbstractButton*>("MoveEvents"), Qt::LeftButton);
        QDialog* dialog = inbox.Events().OpenDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Déplacer des événements");
        EXPECT_EQ(dialog->width(), 440);
        EXPECT_LE(dialog->height(), std::max(size.height() - 70, 350));
        EXPECT_EQ(dialog->findChild<QLabel*>("EventActionTitle")->text(), "3 événements sélectionnés");
        auto* destination = dialog->findChild<QComboBox*>("EventDestination");
        ASSERT_TRUE(destination);
        EXPECT_EQ(destination->currentText(), "Travail");
        EXPECT_TRUE(dialog->findChild<QComboBox*>("EventScope"));
        if (!folder.isEmpty()) {
            QTest::qWait(200);
            dialog->grab().save(folder + QStringLiteral("/move-dialog-%1.png").arg(size.width()));
        }
        ASSERT_TRUE(window.Answer("ConfirmEventAction"));
        auto* line = window.Part("JobSlot")->findChild<QLabel*>("JobStatus");
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text(), "Déplacement · Travail");
        ASSERT_TRUE(window.Noticed("Déplacement terminé · 3 / 3"));
        const auto stored = inbox.Store()->LocalCalendarEvents();
        // The daily event's first occurrence went with its series' other days left behind.
        std::map<std::int32_t, int> perCalendar;
        for (const auto& [file, calendar] : stored) ++perCalendar[calendar];
        EXPECT_EQ(perCalendar[-3], 3);
        EXPECT_EQ(perCalendar[-1], 1);
        EXPECT_FALSE(inbox.Calendar().HiddenCalendars.contains(-3));

        // The deletion dialog of what is left: the calendars with their counts and the warning. The
        // redraw after the job lists the moved three and the daily event's other days apart.
        ASSERT_TRUE(WaitUntil([&] {
            EventPicker* picker = inbox.Calendar().Picker();
            return picker && picker->Selection().Size() == 4 && window.Tile("Atelier");
        }, 10'000));
        window.Key(Qt::Key_A, Qt::ControlModifier);
        window.Key(Qt::Key_Delete);
        QDialog* deletion = inbox.Events().OpenDialog();
        ASSERT_TRUE(deletion);
        EXPECT_EQ(deletion->windowTitle(), "Supprimer des événements");
        bool warned = false;
        for (QLabel* label : deletion->findChildren<QLabel*>())
            warned = warned || label->text().startsWith("Suppression définitive dans les calendriers indiqués");
        EXPECT_TRUE(warned);
        if (!folder.isEmpty()) {
            QTest::qWait(200);
            deletion->grab().save(folder + QStringLiteral("/delete-dialog-%1.png").arg(size.width()));
        }
        ASSERT_TRUE(window.Answer("CancelEventAction"));
        EXPECT_EQ(inbox.Store()->LocalCalendarEvents().size(), 4u);
    }
}

}  // namespace
}  // namespace tarnwick
