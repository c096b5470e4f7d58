// The event editor in a Microsoft calendar, against the fake identity platform and the fake Graph: a
// new weekly appointment of three occurrences, a repetition refused for an existing appointment, the
// whole series loaded only from an unchanged occurrence, and a loaded series saved with its title alone.
#include <gtest/gtest.h>

#include "calendar/tests/EditorWindow.h"
#include "graph/tests/GraphSuite.h"
#include "shell/PageRouter.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;
using nlohmann::json;
using testing::GraphFake;

// The test drives the editor through the window w and then judges it from two sides: the labels
// and fields of the form, and the requests and events the fake Graph recorded.
class EventEditorGraph : public testing::GraphSuite {
protected:
    // Anne's Microsoft account in the window, its default calendar followed and read.
    void Bind(const json& mailbox) {
        // The mailbox is filled before the account is added and followed, because the reading done
        // by Follow has to find these events.
        graph_->Configure(mailbox);
        account = w.window.Add(*profile_, *secret_);
        w.window.MutableStore()->SaveAgendaSelection(account, std::vector<std::string>{""});
        w.Follow(account);
        ASSERT_TRUE(w.editor.GraphAppointments(account));
        // Cleared last, so that the requests of the set-up are not counted by Sent.
        graph_->Server().ClearRequests();
    }
    // The master starts on Wednesday 6 January and the occurrence falls one week later, on the
    // 13th. seriesMasterId is what ties the two together and lets the editor get from the
    // occurrence to its series.
    static json Series() {
        json master = GraphFake::Event("SER=1", "Cours", "2027-01-06T08:00:00", "2027-01-06T09:00:00", false, 5);
        master["type"] = "seriesMaster";
        master["recurrence"] = {{"pattern",
                                 {{"type", "weekly"}, {"interval", 1}, {"month", 0}, {"dayOfMonth", 0},
                                  {"daysOfWeek", {"wednesday"}}, {"firstDayOfWeek", "monday"}, {"index", "first"}}},
                                {"range",
                                 {{"type", "noEnd"}, {"startDate", "2027-01-06"}, {"endDate", "0001-01-01"},
                                  {"recurrenceTimeZone", "Romance Standard Time"}, {"numberOfOccurrences", 0}}}};
        json occurrence = GraphFake::Event("OCC=2", "Cours", "2027-01-13T08:00:00", "2027-01-13T09:00:00", false, 6);
        occurrence["type"] = "occurrence";
        occurrence["seriesMasterId"] = "SER=1";
        return Mailbox({master, occurrence});
    }
    // Looks for the exact text of a label in the form as last built, so Form has to be called
    // again after the draft has changed.
    bool Says(const QString& text) const {
        for (const QLabel* label : w.form->findChildren<QLabel*>())
            if (label->text() == text) return true;
        return false;
    }
    static std::size_t Sent(const std::string& method) {
        std::size_t n = 0;
        // The comparison adds 1 for a request with this method and 0 for another.
        for (const auto& r : graph_->Server().Requests()) n += r.Method == method;
        return n;
    }

    testing::EditorWindow w;
    int account = 0;
};

TEST_F(EventEditorGraph, ANewWeeklyAppointmentOfThreeOccurrences) {
    Bind(Mailbox());
    w.editor.EditEvent(std::nullopt, testing::At(QDate(2027, 1, 6), 9), false);
    // The source is set before the form is built, because the fields offered depend on the
    // calendar the event goes to.
    w.editor.OpenDraft->Source = account;
    w.Form();
    EXPECT_EQ(w.Shown("EventFrequency"), "Jamais") << "a new Microsoft event may repeat";
    w.Type("EventTitle", "Cours");
    w.form->findChild<QComboBox*>("EventFrequency")->setCurrentIndex(2);
    ASSERT_EQ(w.editor.OpenDraft->Frequency, 2);
    // Built again after the choice, so that the count is typed into a form that shows the
    // repetition fields.
    w.Form();
    w.Type("EventCount", "3");
    w.Save();
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"Événement enregistré."});
    const json events = graph_->State()["events"][kDefault];
    // Three occurrences are stored as one series master whose numbered range says 3, not as three
    // events.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "seriesMaster");
    EXPECT_EQ(events[0]["recurrence"]["pattern"]["type"], "weekly");
    EXPECT_EQ(events[0]["recurrence"]["range"]["type"], "numbered");
    EXPECT_EQ(events[0]["recurrence"]["range"]["numberOfOccurrences"], 3);
}

TEST_F(EventEditorGraph, AnExistingAppointmentGainsNoRepetition) {
    Bind(Mailbox({GraphFake::Event("ONE=1", "Dentiste", "2027-01-06T08:00:00", "2027-01-06T09:00:00")}));
    // The search covers the week that starts on the given Monday: 4 January finds the event of
    // Wednesday the 6th.
    const auto single = w.Find(QDate(2027, 1, 4), "Dentiste");
    ASSERT_TRUE(single);
    w.editor.EditEvent(*single, *single->Entry.Start, false);
    w.Form();
    EXPECT_TRUE(w.form->findChild<QAbstractButton*>("SaveEvent"));
    EXPECT_FALSE(w.form->findChild<QComboBox*>("EventFrequency"));
    EXPECT_FALSE(w.form->findChild<QAbstractButton*>("LoadMicrosoftSeries"));
    EXPECT_TRUE(Says("Microsoft · Rendez-vous personnels sans invités."));
    // The form has no repetition field here, so the draft is changed directly to show that the
    // save refuses it too.
    w.editor.OpenDraft->Frequency = 2;
    w.editor.SaveEventDraft(w.editor.OpenDraft);
    ASSERT_TRUE(WaitUntil([&] { return !w.editor.EventBusy(); }));
    EXPECT_EQ(w.window.notices,
              std::vector<std::string>{"! Modification indisponible pour cette série, ce carnet ou cette version serveur."});
    EXPECT_EQ(Sent("PATCH") + Sent("POST"), 0u);
}

TEST_F(EventEditorGraph, TheSeriesLoadsFromAnUnchangedOccurrenceAndSavesItsTitleAlone) {
    Bind(Series());
    const auto occurrence = w.Find(QDate(2027, 1, 11), "Cours");
    ASSERT_TRUE(occurrence);
    // The whole series is asked for, yet a Microsoft occurrence opens alone; the series comes
    // through its own button.
    w.editor.EditEvent(*occurrence, *occurrence->Entry.Start, false);
    w.Form();
    EXPECT_FALSE(w.form->findChild<QComboBox*>("EventFrequency"));
    ASSERT_TRUE(w.form->findChild<QAbstractButton*>("LoadMicrosoftSeries"));
    EXPECT_TRUE(Says("Seule cette occurrence Microsoft sera modifiée."));

    // A changed occurrence is saved or cancelled first.
    w.Type("EventTitle", "Cours changé");
    w.Click("LoadMicrosoftSeries");
    EXPECT_EQ(w.window.notices, std::vector<std::string>{
                                    "! Enregistrez ou annulez les changements de cette occurrence avant de modifier la série."});
    EXPECT_FALSE(w.editor.EventBusy());
    // The refusal costs no request: the draft is compared before anything is loaded.
    EXPECT_EQ(Sent("GET"), 0u);

    w.window.notices.clear();
    w.window.page = pages::kCalendar;
    // Typing the old title back is enough, since what counts is whether the draft differs from the
    // occurrence and not whether it was touched.
    w.Type("EventTitle", "Cours");
    w.Click("LoadMicrosoftSeries");
    // Loading puts another draft in place of the open one, so the pointer is tested before it is
    // used, and the form is built again afterwards.
    ASSERT_TRUE(WaitUntil([&] { return w.editor.OpenDraft && w.editor.OpenDraft->LoadedSeries && !w.editor.EventBusy(); }));
    w.Form();
    EXPECT_EQ(w.Shown("EventHeading"), "Modifier la série");
    EXPECT_TRUE(Says("Les changements s’appliquent à toute la série."));
    // The date moves from the occurrence's 13 January to the 6th, the start of the series.
    EXPECT_EQ(w.editor.OpenDraft->StartDate, "06.01.2027");
    EXPECT_EQ(w.Shown("EventFrequency"), "Toutes les semaines");
    EXPECT_TRUE(w.form->findChild<QAbstractButton*>("RemoveMicrosoftSeries"));
    // The picture is taken on request through the environment; no check depends on it.
    if (const char* shots = std::getenv("TARNWICK_CALENDAR_SHOTS")) {
        w.form->resize(690, w.form->sizeHint().height());
        w.form->grab().save(QString(shots) + "/editor-microsoft-series.png");
    }
    w.Type("EventTitle", "Cours avancé");
    // Forgets the requests made while loading, so the list below belongs to the save.
    graph_->Server().ClearRequests();
    w.Save();
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"Événement enregistré."});
    std::vector<std::string> patches;
    for (const auto& r : graph_->Server().Requests())
        if (r.Method == "PATCH") patches.push_back(r.Body);
    // One request with the subject alone: unchanged times and the recurrence are not sent, so the
    // save cannot rewrite them on the server.
    EXPECT_EQ(patches, std::vector<std::string>{R"({"subject":"Cours avancé"})"});
}

}  // namespace
}  // namespace tarnwick
