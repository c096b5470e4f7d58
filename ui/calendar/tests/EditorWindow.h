#pragma once
// The event editor on the calendar's window stand-in, with what its tests do to the form: build it,
// type into its fields, press its buttons, save and wait, and read the week's occurrences and the
// store's local events.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarLayout.h"
#include "calendar/EventEditor.h"
#include "calendar/EventSave.h"
#include "calendar/tests/CalendarWindow.h"

namespace tarnwick::testing {

inline DateTime At(QDate day, int hour) {
    return DateTime::Of(day.year(), day.month(), day.day(), hour, 0, 0, DateKind::Local);
}

struct EditorWindow : CalendarStandIn {
    InboxEventEditor editor{window, EventEditorFeatures{window.ServicesFeature(), window.Jobs(), calendar}};
    std::unique_ptr<QWidget> form;

    // The account's calendar service switched on, loaded and read once.
    void Follow(int account) {
        window.MutableStore()->SetDav(account, organizer::kCalendars, true, std::nullopt);
        bool loaded = false, synced = false;
        window.Services().LoadServices(account, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
        window.Services().SyncService(account, organizer::kCalendars, true, false, false, [&] { synced = true; });
        ASSERT_TRUE(WaitUntil([&] { return synced; }, 60'000));
    }
    QWidget* Form() {
        form.reset(editor.EventEditor());
        if (form) form->show();
        return form.get();
    }
    void Type(const char* name, const QString& text) {
        auto* field = form->findChild<QLineEdit*>(name);
        ASSERT_TRUE(field) << name;
        field->setText(text);
    }
    void Click(const char* name) {
        auto* button = form->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(button) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString Shown(const char* name) {
        if (auto* label = form->findChild<QLabel*>(name)) return label->text();
        if (auto* pick = form->findChild<QComboBox*>(name)) return pick->currentText();
        return "(none)";
    }
    bool Told(const std::string& text) const {
        return std::find(window.notices.begin(), window.notices.end(), text) != window.notices.end();
    }
    // Saves the open draft and waits until the save has ended.
    void Save() {
        Click("SaveEvent");
        ASSERT_TRUE(WaitUntil([&] { return !editor.EventBusy(); }, 60'000));
    }
    // The occurrences of the shown calendars over the week of the day.
    std::vector<Appointment> Week(QDate monday) {
        std::optional<AppointmentList> week;
        calendar.Appointments(calendar_view::Midnight(monday), calendar_view::Midnight(monday.addDays(7)), {},
                              [&](AppointmentList list) { week = std::move(list); }, [](std::exception_ptr) {});
        EXPECT_TRUE(WaitUntil([&] { return week.has_value(); }));
        return week ? week->Items : std::vector<Appointment>{};
    }
    std::optional<Appointment> Find(QDate monday, const std::string& title) {
        for (const Appointment& a : Week(monday))
            if (a.Entry.Title == title) return a;
        return std::nullopt;
    }
    std::vector<std::string> LocalTexts() const {
        std::vector<std::string> texts;
        for (const auto& [file, id] : window.Store()->LocalCalendarEvents()) texts.push_back(file.Raw());
        return texts;
    }
};

}  // namespace tarnwick::testing
