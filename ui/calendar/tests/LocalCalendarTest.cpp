// The local calendar dialog offscreen on the calendar's window stand-in with a real store: new calendars
// numbered and coloured in turn, names refused against another calendar's stored or shown name whatever
// the case, the default calendar keeping its stored name when saved unchanged in another language, a
// colour outside the palette shown as its own checked swatch, a new calendar becoming the target of the
// event being written, and a calendar changed meanwhile left as it was with the error notice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>

#include "calendar/CalendarEditor.h"
#include "calendar/tests/EditorWindow.h"
#include "shell/PageNumbers.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

struct LocalCalendarWindow : testing::EditorWindow {
    CalendarEditor dialogs{window, calendar};
    int shot = 0;
    // What the dialog offered when it opened.
    QString name, status;
    std::vector<QString> swatches;  // object names, the checked one with " ✓"
    bool saveEnabled = false;

    LocalCalendarWindow() { calendar.LocalCalendarTable = window.Store()->LocalCalendars(); }

    // Opens the dialog, types the name (none: keeps the box), optionally clicks a swatch, and answers.
    void Run(std::optional<int> id, std::optional<QString> typed, bool accept = true, const char* swatch = nullptr) {
        dialogs.runDialog = [&](CalendarDialog& dialog) {
            auto* box = dialog.findChild<QLineEdit*>("CalendarName");
            EXPECT_TRUE(box);
            EXPECT_EQ(box->maxLength(), 64);
            name = box->text();
            if (typed) box->setText(*typed);
            if (swatch) {
                QTest::mouseClick(dialog.findChild<QAbstractButton*>(swatch), Qt::LeftButton);
                QTest::qWait(20);
            }
            swatches.clear();
            for (auto* s : dialog.findChild<QWidget*>("CalendarColors")->findChildren<QAbstractButton*>())
                swatches.push_back(s->objectName() + (s->property("selected").toBool() ? " ✓" : ""));
            status = dialog.findChild<QLabel*>("CalendarStatus")->text();
            saveEnabled = dialog.findChild<QAbstractButton*>("SaveCalendar")->isEnabled();
            if (const char* shots = std::getenv("TARNWICK_CALENDAR_SHOTS"))
                dialog.grab().save(QString(shots) + "/calendar-dialog-" + QString::number(++shot) + ".png");
            return accept && saveEnabled;
        };
        bool done = false;
        dialogs.EditCalendar(id, [&] { done = true; });
        ASSERT_TRUE(WaitUntil([&] { return done; }));
    }
};

TEST(LocalCalendars, NewCalendarsAreNumberedAndColouredInTurn) {
    LocalCalendarWindow w;
    w.Run(std::nullopt, "  Travail ");
    EXPECT_EQ(w.name, "");
    EXPECT_EQ(w.swatches.size(), 8u);
    EXPECT_EQ(w.swatches[1], "CalendarColorF97316 ✓") << "beside -1 the second colour";
    w.Run(std::nullopt, "Famille", true, "CalendarColorD9AC28");
    w.Run(std::nullopt, "Sport");
    const std::vector<LocalCalendar> expected{{-1, "Sur ce PC", "#2563EB"},
                                              {-3, "Travail", "#F97316"},
                                              {-4, "Famille", "#D9AC28"},
                                              {-5, "Sport", "#6961C5"}};
    EXPECT_EQ(w.window.Store()->LocalCalendars(), expected);
    EXPECT_EQ(w.calendar.LocalCalendarTable, expected) << "the page's table follows without a reload";
    EXPECT_TRUE(w.Told("Calendrier créé."));
}

TEST(LocalCalendars, NamesTakenWhateverTheCase) {
    LocalCalendarWindow w;
    w.Run(std::nullopt, "Famille");
    w.Run(std::nullopt, "Travail");
    const auto stored = w.window.Store()->LocalCalendars();
    struct Case {
        std::optional<int> id;
        QString typed;
        bool enabled;
    } cases[] = {{-4, "famille", false}, {std::nullopt, "FAMILLE ", false}, {std::nullopt, "sur ce pc", false},
                 {-4, "   ", false},     {-3, "famille", true},            {-4, " Bureau ", true}};
    for (const auto& c : cases) {
        w.Run(c.id, c.typed, false);
        EXPECT_EQ(w.saveEnabled, c.enabled) << c.typed.toStdString();
        if (!c.typed.trimmed().isEmpty())
            EXPECT_EQ(w.status, c.enabled ? "Ce calendrier reste sur ce PC." : "Ce nom est déjà utilisé.") << c.typed.toStdString();
    }
    EXPECT_EQ(w.window.Store()->LocalCalendars(), stored) << "nothing saved while cancelled";
    w.Run(-4, "Bureau");
    EXPECT_EQ(w.window.Store()->LocalCalendars()[2], (LocalCalendar{-4, "Bureau", stored[2].Color}));
    EXPECT_TRUE(w.Told("Calendrier modifié."));
}

TEST(LocalCalendars, TheDefaultCalendarKeepsItsStoredNameInAnotherLanguage) {
    LocalCalendarWindow w;
    w.window.language = 1;
    w.Run(-1, std::nullopt, true, "CalendarColorBA2034");
    EXPECT_EQ(w.name, "On this PC");
    EXPECT_EQ(w.window.Store()->LocalCalendars()[0], (LocalCalendar{-1, "Sur ce PC", "#BA2034"}));
    w.Run(-1, "Home");
    EXPECT_EQ(w.window.Store()->LocalCalendars()[0].Name, "Home");
}

TEST(LocalCalendars, AColourOutsideThePaletteIsANinthCheckedSwatch) {
    LocalCalendarWindow w;
    w.Run(std::nullopt, "Atelier");
    w.window.Store()->SaveCalendar(w.calendar.LocalCalendarTable.back(), "Atelier", "#123456");
    w.calendar.LocalCalendarTable = w.window.Store()->LocalCalendars();
    w.Run(-3, std::nullopt, false);
    ASSERT_EQ(w.swatches.size(), 9u);
    EXPECT_EQ(w.swatches.back(), "CalendarColor123456 ✓");
    EXPECT_EQ(std::count_if(w.swatches.begin(), w.swatches.end(), [](const QString& s) { return s.endsWith("✓"); }), 1);
    // Its stored colour in another case is the palette's own swatch, not a ninth.
    w.window.Store()->SaveCalendar(w.calendar.LocalCalendarTable.back(), "Atelier", "#f97316");
    w.calendar.LocalCalendarTable = w.window.Store()->LocalCalendars();
    w.Run(-3, std::nullopt, false);
    ASSERT_EQ(w.swatches.size(), 8u);
    EXPECT_EQ(w.swatches[1], "CalendarColorF97316 ✓");
}

TEST(LocalCalendars, ANewCalendarBecomesTheTargetOfTheEventBeingWritten) {
    LocalCalendarWindow w;
    w.window.page = pages::kCalendar;
    w.dialogs.created = [&](int id) {
        if (w.editor.OpenDraft && !w.editor.OpenDraft->Appointment) w.editor.OpenDraft->Source = id;
    };
    w.editor.EditEvent(std::nullopt, testing::At(QDate(2027, 3, 1), 9), false);
    ASSERT_TRUE(w.editor.OpenDraft);
    const int draws = w.window.draws;
    w.Run(std::nullopt, "Vacances");
    EXPECT_EQ(w.editor.OpenDraft->Source, -3);
    EXPECT_GT(w.window.draws, draws);
}

TEST(LocalCalendars, ACalendarChangedMeanwhileIsLeftAsItWas) {
    LocalCalendarWindow w;
    w.Run(std::nullopt, "Famille");
    // Another window renames it; this one still holds the old row.
    w.window.Store()->SaveCalendar(w.calendar.LocalCalendarTable.back(), "Famille Martin", "#F97316");
    w.Run(-3, "Maison");
    EXPECT_TRUE(w.Told("! Impossible d’enregistrer ce calendrier sur le PC."));
    EXPECT_EQ(w.window.Store()->LocalCalendars().back().Name, "Famille Martin");
}

}  // namespace
}  // namespace tarnwick
