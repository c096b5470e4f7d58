// The event editor's form and its saves, offscreen on the organizer's window stand-in with a real store
// and a Radicale calendar behind TLS read and written by the real DAV client: a new event in "Sur ce PC"
// and in the server calendar (read back, then synchronised again), the refusals before any write, a
// 412 after a change made elsewhere, a double click, a kept rule and an all-day day in the store, one
// occurrence of a server series, a local event changed meanwhile, and what the form shows for rules,
// targets and read-only drafts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>

#include "calendar/CalendarBoards.h"
#include "calendar/tests/EditorWindow.h"
#include "dav/tests/DavRadicaleSuite.h"

namespace tarnwick {
namespace {

using namespace organizer;
using namespace calendar_view;

// A calendar resource of one event (its lines given with CR LF).
std::string Calendar(const std::string& event) {
    // The trailing newlines are dropped so that no blank line gets between the event and what Wrap
    // puts after it.
    std::string block = CalendarFile::Lines(event);
    while (block.ends_with('\n')) block.pop_back();
    return CalendarFile::Wrap({block});
}

// The tests look events up by the Monday of their week, and the server's weekly series starts on
// this very day.
const QDate kMonday(2027, 3, 1);

using testing::At;
using testing::EditorWindow;

// The server and its two events last for the whole suite, while each test gets a new window.
// Several tests compare the full list of titles, so a test that writes to the server has to delete
// its event or put the old text back before it ends.
class EventEditorRadicale : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        // The order matters: the calendar needs the running server and its user, and the events
        // need the calendar.
        StartRadicale({{"alice", "secret"}});
        MakeCalendar("alice", "home", {"VEVENT"});
        Put("alice", "home/weekly.ics",
            Calendar("BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Point hebdo\r\n"
                     "DTSTART:20270301T093000\r\nDTEND:20270301T103000\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n"));
        Put("alice", "home/plain.ics",
            Calendar("BEGIN:VEVENT\r\nUID:plain\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Bilan\r\n"
                     "DTSTART:20270302T140000\r\nDTEND:20270302T150000\r\nEND:VEVENT\r\n"));
    }
    static void TearDownTestSuite() { StopRadicale(); }

    // The assignment inside the call stores the account number before Follow gets it, so later
    // steps can use the same number.
    void Bind() { w.Follow(account = w.window.Add(testing::DavProfile(), testing::DavSecrets())); }
    // The titles come from the window's last synchronisation and not from a new request, so they
    // also show whether the calendar was read again. A series counts once, and sorting makes the
    // result independent of the server's order.
    std::vector<std::string> ServerTitles() {
        std::vector<std::string> titles;
        for (const DavEntry& item : w.window.State(account, kCalendars)->Items) titles.push_back(item.Title);
        std::sort(titles.begin(), titles.end());
        return titles;
    }

    EditorWindow w;
    int account = 0;
};

TEST_F(EventEditorRadicale, NewEventsInThisComputerAndTheServer) {
    Bind();
    // Two writable calendars on show: no target is chosen for a new event.
    w.editor.EditEvent(std::nullopt, At(kMonday, 9), false);
    ASSERT_TRUE(w.Form());
    EXPECT_EQ(w.Shown("EventHeading"), "Nouvel événement");
    EXPECT_EQ(w.editor.OpenDraft->Source, -1);
    auto* target = w.form->findChild<QComboBox*>("EventTarget");
    ASSERT_TRUE(target);
    ASSERT_EQ(target->count(), 2);  // the account's calendar, then "Sur ce PC"
    w.Type("EventTitle", "Réunion");
    // The target was left as it opened, so the event goes to this computer.
    w.Save();
    EXPECT_TRUE(w.Told("Événement enregistré."));
    // A successful save closes the draft; after a refusal or a failure it stays open.
    EXPECT_FALSE(w.editor.OpenDraft);
    const auto local = w.LocalTexts();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_NE(local.front().find("SUMMARY:Réunion"), std::string::npos);

    w.window.notices.clear();
    w.editor.EditEvent(std::nullopt, At(kMonday, 11), false);
    w.Form();
    // The form passes the choice on to the draft at once, before any save.
    w.form->findChild<QComboBox*>("EventTarget")->setCurrentIndex(0);
    EXPECT_EQ(w.editor.OpenDraft->Source, account);
    // The outer spaces are there to be trimmed: the server's title is compared without them below.
    w.Type("EventTitle", "  Réunion  ");
    w.Type("EventPlace", "Salle 4");
    const QDateTime before = w.window.State(account, kCalendars)->LastRun;
    // The window's clock stands still unless the test moves it. Without this minute a second
    // synchronisation could carry the same time as the first, and the comparison with before would
    // fail.
    w.window.utc = w.window.utc.addSecs(60);
    w.Save();
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"Événement enregistré."});
    // Written, read back and synchronised again: the tile comes from the server's copy.
    EXPECT_GT(w.window.State(account, kCalendars)->LastRun, before);
    EXPECT_EQ(ServerTitles(), (std::vector<std::string>{"Bilan", "Point hebdo", "Réunion"}));
    const auto tile = w.Find(kMonday, "Réunion");
    ASSERT_TRUE(tile);
    // This computer already holds a "Réunion" on the same Monday, so the account and the place are
    // what show that the server's event was found.
    EXPECT_EQ(tile->Account, account);
    EXPECT_EQ(tile->Entry.Detail, "Salle 4");
    EXPECT_EQ(w.calendar.ShownDate, kMonday);
    testing::DavClient(DavSync::kCalendars).DeleteEvent(*tile->Entry.Event, "alice", "secret", {});
}

TEST_F(EventEditorRadicale, RefusalsComeBeforeAnyWrite) {
    Bind();
    const auto plain = w.Find(kMonday, "Bilan");
    ASSERT_TRUE(plain);
    struct Case {
        const char* what;
        // Applied to a freshly opened draft right before the save. The invitation case changes the
        // draft's file and none of its fields, which shows that the right to save is judged again
        // at the save and not just when the editor opens.
        std::function<void(EventDraft&)> change;
        std::string notice;
    } cases[] = {
        {"blank title", [](EventDraft& d) { d.Title = "  "; }, "! Vérifiez le titre, les dates et les heures."},
        {"impossible date", [](EventDraft& d) { d.StartDate = "30.02.2027"; }, "! Vérifiez le titre, les dates et les heures."},
        {"end before start", [](EventDraft& d) { d.EndTime = "13:00"; }, "! Vérifiez le titre, les dates et les heures."},
        {"interval 0", [](EventDraft& d) { d.Frequency = 2; d.Interval = "0"; },
         "! Indiquez un intervalle et un nombre d’occurrences positifs."},
        {"count of spaces", [](EventDraft& d) { d.Frequency = 2; d.Count = " "; },
         "! Indiquez un intervalle et un nombre d’occurrences positifs."},
        {"calendar busy", [&](EventDraft&) { w.window.Jobs().JobSources.insert({account, kCalendars}); },
         "! Une opération est en cours sur ce calendrier. Réessayez à la fin."},
        {"invitation", [](EventDraft& d) { d.File = d.File->WithRaw(CalendarFile::Wrap(
             {"BEGIN:VEVENT\nUID:plain\nDTSTAMP:20270101T000000Z\nSUMMARY:Bilan\nORGANIZER:mailto:b@example.test\n"
              "DTSTART:20270302T140000\nDTEND:20270302T150000\nEND:VEVENT"})); },
         "! Lecture seule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w.window.notices.clear();
        // The busy case leaves its entry in the job list; left there, it would have the next case
        // refused for the wrong reason.
        w.window.Jobs().JobSources.clear();
        // Reopening gives a new draft, so the change made by one case does not reach the next.
        w.editor.EditEvent(*plain, *plain->Entry.Start, false);
        c.change(*w.editor.OpenDraft);
        w.editor.SaveEventDraft(w.editor.OpenDraft);
        // Checked without waiting: these refusals come within the call itself, before any job is
        // started.
        EXPECT_FALSE(w.editor.EventBusy());
        EXPECT_EQ(w.window.notices, std::vector<std::string>{c.notice});
        // The draft stays open so that the user can correct it.
        EXPECT_TRUE(w.editor.OpenDraft);
    }
    w.window.Jobs().JobSources.clear();
    EXPECT_EQ(ServerTitles(), (std::vector<std::string>{"Bilan", "Point hebdo"}));
}

TEST_F(EventEditorRadicale, AChangeMadeElsewhereIsAConflictAndTheCalendarIsReadAgain) {
    Bind();
    const auto plain = w.Find(kMonday, "Bilan");
    ASSERT_TRUE(plain);
    w.editor.EditEvent(*plain, *plain->Entry.Start, false);
    w.Form();
    EXPECT_EQ(w.Shown("EventHeading"), "Modifier l’événement");
    w.Type("EventTitle", "Bilan modifié");
    // The change is made after the editor has opened, so the draft still refers to the version it
    // was opened on. The save is tied to that version, and the server refuses it instead of losing
    // the other change.
    Put("alice", "home/plain.ics",
        Calendar("BEGIN:VEVENT\r\nUID:plain\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Bilan du serveur\r\n"
                 "DTSTART:20270302T140000\r\nDTEND:20270302T150000\r\nEND:VEVENT\r\n"));
    w.Save();
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"! Conflit sur le serveur. Actualisez avant de réessayer."});
    ASSERT_TRUE(w.editor.OpenDraft);
    // What the user typed survives the conflict, although the calendar behind it now shows the
    // server's title.
    EXPECT_EQ(w.editor.OpenDraft->Title, "Bilan modifié");
    EXPECT_EQ(ServerTitles(), (std::vector<std::string>{"Bilan du serveur", "Point hebdo"}));
    // Puts the first text back for the tests that expect "Bilan".
    Put("alice", "home/plain.ics",
        Calendar("BEGIN:VEVENT\r\nUID:plain\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Bilan\r\n"
                 "DTSTART:20270302T140000\r\nDTEND:20270302T150000\r\nEND:VEVENT\r\n"));
}

TEST_F(EventEditorRadicale, ADoubleClickWritesOnce) {
    Bind();
    // Three days after the Monday, so the event lies in the week that Find searches below.
    w.editor.EditEvent(std::nullopt, At(kMonday.addDays(3), 8), false);
    w.editor.OpenDraft->Source = account;
    w.Form();
    w.Type("EventTitle", "Une fois");
    w.Click("SaveEvent");
    // Nothing waits between the clicks, so the second one comes while the first save is still
    // running and must not start another.
    w.Click("SaveEvent");
    ASSERT_TRUE(WaitUntil([&] { return !w.editor.EventBusy(); }, 60'000));
    // One notice and one new title: a second write would have shown up in either list.
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"Événement enregistré."});
    EXPECT_EQ(ServerTitles(), (std::vector<std::string>{"Bilan", "Point hebdo", "Une fois"}));
    const auto made = w.Find(kMonday, "Une fois");
    // The stored file is needed for the deletion below, so a tile without one stops the test here.
    ASSERT_TRUE(made && made->Entry.Event);
    testing::DavClient(DavSync::kCalendars).DeleteEvent(*made->Entry.Event, "alice", "secret", {});
}

TEST_F(EventEditorRadicale, OneOccurrenceOfAServerSeriesAddsOneOverride) {
    Bind();
    const QDate next = kMonday.addDays(7);
    const auto second = w.Find(next, "Point hebdo");
    ASSERT_TRUE(second);
    // A click on the second occurrence with false opens the whole series; the form then lets the
    // user narrow it.
    w.editor.EditEvent(*second, *second->Entry.Start, false);
    w.Form();
    EXPECT_EQ(w.Shown("EventHeading"), "Modifier la série");
    EXPECT_EQ(w.Shown("EventScope"), "Toute la série");
    // The occurrence choice reopens the editor on the clicked occurrence, dropping what was typed.
    w.Type("EventTitle", "Perdu");
    w.form->findChild<QComboBox*>("EventScope")->setCurrentIndex(1);
    // The draft is replaced after the choice has been handled and not within it, so the test waits
    // before it builds the form again.
    ASSERT_TRUE(WaitUntil([&] { return w.editor.OpenDraft->OccurrenceOnly; }));
    w.Form();
    EXPECT_EQ(w.Shown("EventHeading"), "Modifier cette occurrence");
    EXPECT_EQ(w.editor.OpenDraft->Title, "Point hebdo");
    // The clicked occurrence, one week after the series' start of 1 March. The series itself would
    // show 01.03.2027.
    EXPECT_EQ(w.editor.OpenDraft->StartDate, "08.03.2027");
    // An occurrence has no rule of its own, so no repetition is offered.
    EXPECT_FALSE(w.form->findChild<QComboBox*>("EventFrequency"));
    w.Type("EventTitle", "Point décalé");
    w.Type("EventStartTime", "11:00");
    w.Type("EventEndTime", "12:00");
    w.Save();
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"Événement enregistré."});
    const auto items = w.window.State(account, kCalendars)->Items;
    // Found by the master's title, which also shows that the new title did not reach the series.
    const auto series = std::find_if(items.begin(), items.end(), [](const DavEntry& e) { return e.Title == "Point hebdo"; });
    ASSERT_NE(series, items.end());
    const std::string text = CalendarFile::Lines(series->Event->Raw());
    // The master and one override share a single resource. RECURRENCE-ID ties the override to the
    // occurrence it replaces, and the rule stays with the master.
    EXPECT_EQ(CalendarFile::Blocks(text, "VEVENT").size(), 2u);
    EXPECT_NE(text.find("RECURRENCE-ID"), std::string::npos);
    EXPECT_NE(text.find("RRULE:FREQ=WEEKLY"), std::string::npos);
    std::vector<std::string> week;
    for (const Appointment& a : w.Week(next)) week.push_back(a.Entry.Title + " " + CalendarBoards::Clock(*a.Entry.Start).toStdString());
    // One entry for the week: the override takes the place of the 09:30 occurrence instead of
    // standing beside it.
    EXPECT_EQ(week, std::vector<std::string>{"Point décalé 11:00"});
    // Writes the series back without its override for the tests that follow.
    Put("alice", "home/weekly.ics",
        Calendar("BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Point hebdo\r\n"
                 "DTSTART:20270301T093000\r\nDTEND:20270301T103000\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n"));
}

TEST_F(EventEditorRadicale, AnUploadOfSeveralTextsCountsThemAndStopsBetweenThem) {
    Bind();
    auto progress = std::make_shared<ImportStatus>();
    progress->Total = 2;
    std::vector<int> counted;
    // Runs after a text has been written. The stop is asked for from inside it, at Done = 1 of 2,
    // so the upload has to look at the flag before it starts the second text.
    progress->Changed = [&] {
        counted.push_back(progress->Done);
        progress->StopRequested = true;
    };
    std::exception_ptr failure;
    bool ended = false;
    w.editor.Saving().Upload(account, kCalendars,
                             {Calendar("BEGIN:VEVENT\r\nUID:first\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Premier\r\n"
                                       "DTSTART:20270303T080000\r\nDTEND:20270303T090000\r\nEND:VEVENT\r\n"),
                              Calendar("BEGIN:VEVENT\r\nUID:second\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Second\r\n"
                                       "DTSTART:20270304T080000\r\nDTEND:20270304T090000\r\nEND:VEVENT\r\n")},
                             std::nullopt, progress, [&](std::optional<std::string>) { ended = true; },
                             [&](std::exception_ptr e) {
                                 // Both endings set the flag, so the wait below finishes whether
                                 // the upload succeeds or fails.
                                 failure = e;
                                 ended = true;
                             });
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 60'000));
    // One call with the value 1: the second text was neither written nor counted.
    EXPECT_EQ(counted, std::vector<int>{1});
    // Rethrowing an empty exception pointer is undefined, so its presence is asserted first.
    ASSERT_TRUE(failure);
    // A stop is reported as a cancellation through the failure callback, even though one event has
    // been stored.
    EXPECT_THROW(std::rethrow_exception(failure), OperationCanceledException);
    // The one written is read again with the calendar.
    EXPECT_EQ(ServerTitles(), (std::vector<std::string>{"Bilan", "Point hebdo", "Premier"}));
    const auto first = w.Find(kMonday, "Premier");
    ASSERT_TRUE(first && first->Entry.Event);
    // The stop does not undo the first write, so the test removes that event itself.
    testing::DavClient(DavSync::kCalendars).DeleteEvent(*first->Entry.Event, "alice", "secret", {});
}

// Local calendars: the store's compare-and-set and the text written.
class EventEditorLocal : public ::testing::Test {
protected:
    EditorWindow w;

    // Stores the event without the editor and gives it back as the calendar shows it. The body
    // must lie in the week of kMonday, where it is looked up by its title.
    Appointment Saved(const std::string& body) {
        const CalendarFile file(CalendarFile::Wrap({body}));
        // No earlier version is passed, as the event is new to the store.
        w.window.Store()->SaveEvent(file, std::nullopt, -1);
        const auto found = w.Find(kMonday, CalendarFile(file).Master().Title);
        EXPECT_TRUE(found);
        return *found;
    }
};

TEST_F(EventEditorLocal, AKeptRuleIsWrittenBackAsItWas) {
    const Appointment a = Saved("BEGIN:VEVENT\nUID:kept\nDTSTAMP:20270101T000000Z\nSUMMARY:Cours\n"
                                "DTSTART:20270301T180000\nDTEND:20270301T190000\nRRULE:BYDAY=MO,we;FREQ=WEEKLY;WKST=MO\n"
                                "END:VEVENT");
    w.editor.EditEvent(a, *a.Entry.Start, false);
    w.Form();
    // BYDAY and WKST are more than the fields can show, so the form offers to keep the rule and
    // shows its text.
    EXPECT_EQ(w.Shown("EventFrequency"), "Conserver la règle existante");
    EXPECT_EQ(w.Shown("EventRule"), "BYDAY=MO,we;FREQ=WEEKLY;WKST=MO");
    w.Type("EventTitle", "Cours du soir");
    w.Save();
    ASSERT_TRUE(w.Told("Événement enregistré."));
    const auto texts = w.LocalTexts();
    // Still one event: the save replaced the stored text and did not add a second.
    ASSERT_EQ(texts.size(), 1u);
    // With a line end on both sides the whole line is compared, including the order of its parts
    // and the lower-case day.
    EXPECT_NE(texts.front().find("\r\nRRULE:BYDAY=MO,we;FREQ=WEEKLY;WKST=MO\r\n"), std::string::npos);
    EXPECT_NE(texts.front().find("SUMMARY:Cours du soir"), std::string::npos);
}

TEST_F(EventEditorLocal, AnAllDayDayEndsTheNextDay) {
    w.editor.EditEvent(std::nullopt, At(QDate(2027, 3, 5), 9), false);
    w.editor.OpenDraft->Source = -1;
    w.Form();
    w.Type("EventTitle", "Congé");
    // The click reaches the draft at once, and the times it opened with play no further part.
    w.Click("EventAllDay");
    EXPECT_TRUE(w.editor.OpenDraft->AllDay);
    w.Save();
    ASSERT_TRUE(w.Told("Événement enregistré."));
    const auto texts = w.LocalTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts.front().find("DTSTART;VALUE=DATE:20270305"), std::string::npos);
    EXPECT_NE(texts.front().find("DTEND;VALUE=DATE:20270306"), std::string::npos);
    // After the save the calendar shows the day of the event, here the Friday of that week.
    EXPECT_EQ(w.calendar.ShownDate, QDate(2027, 3, 5));
}

TEST_F(EventEditorLocal, AnEventChangedMeanwhileKeepsTheDraftOpen) {
    const Appointment a = Saved("BEGIN:VEVENT\nUID:moved\nDTSTAMP:20270101T000000Z\nSUMMARY:Atelier\n"
                                "DTSTART:20270302T100000\nDTEND:20270302T110000\nEND:VEVENT");
    w.editor.EditEvent(a, *a.Entry.Start, false);
    // Keeps hold of the same draft object, so the comparison at the end can tell whether it is
    // still the open one or was replaced.
    const auto draft = w.editor.OpenDraft;
    draft->Title = "Atelier du matin";
    // A sync rewrote the stored event after the editor opened it.
    w.window.Store()->SaveEvent(a.Entry.Event->WithRaw(CalendarFile::Wrap(
                                    {"BEGIN:VEVENT\nUID:moved\nDTSTAMP:20270102T000000Z\nSUMMARY:Atelier déplacé\n"
                                     "DTSTART:20270302T150000\nDTEND:20270302T160000\nEND:VEVENT"})),
                                a.Entry.Event, -1);
    // The draft still carries the file it was opened on. The store compares that with what it
    // holds now, finds another text and refuses to overwrite it.
    w.editor.SaveEventDraft(draft);
    ASSERT_TRUE(WaitUntil([&] { return !w.editor.EventBusy(); }));
    EXPECT_EQ(w.window.notices, std::vector<std::string>{"! Enregistrement non confirmé. Actualisez pour vérifier le résultat."});
    EXPECT_EQ(w.editor.OpenDraft, draft);
    const auto texts = w.LocalTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The text of the sync is still there, so the refused save has lost nobody's change.
    EXPECT_NE(texts.front().find("Atelier déplacé"), std::string::npos);
}

TEST_F(EventEditorLocal, TheFormFollowsTheDraft) {
    const Appointment monthly = Saved("BEGIN:VEVENT\nUID:m\nDTSTAMP:20270101T000000Z\nSUMMARY:Comité\n"
                                      "DTSTART:20270301T080000\nDTEND:20270301T090000\nRRULE:FREQ=MONTHLY;COUNT=5\nEND:VEVENT");
    w.editor.EditEvent(monthly, *monthly.Entry.Start, false);
    w.Form();
    EXPECT_EQ(w.Shown("EventFrequency"), "Tous les mois");
    // The rule has no INTERVAL, and the field then shows the 1 that this means.
    EXPECT_EQ(w.form->findChild<QLineEdit*>("EventInterval")->text(), "1");
    EXPECT_EQ(w.form->findChild<QLineEdit*>("EventCount")->text(), "5");
    EXPECT_TRUE(w.form->findChild<QComboBox*>("EventScope"));
    // The widget is asked for its own hidden state, because isVisible would also depend on the
    // form's window being shown.
    EXPECT_FALSE(w.form->findChild<QLineEdit*>("EventStartDate")->isHidden());

    const Appointment invitation = Saved("BEGIN:VEVENT\nUID:i\nDTSTAMP:20270101T000000Z\nSUMMARY:Invitation\n"
                                         "ATTENDEE:mailto:a@example.test\nDTSTART:20270302T080000\n"
                                         "DTEND:20270302T090000\nEND:VEVENT");
    // Opening another appointment replaces the draft, so the form built next belongs to the
    // invitation.
    w.editor.EditEvent(invitation, *invitation.Entry.Start, false);
    w.Form();
    EXPECT_EQ(w.Shown("EventReadOnly"), "Lecture seule pour cette invitation ou cette ressource.");
    EXPECT_TRUE(w.form->findChild<QAbstractButton*>("CloseEvent"));
    // A read-only draft offers a way to close it and none to save it.
    EXPECT_FALSE(w.form->findChild<QAbstractButton*>("SaveEvent"));
    w.Click("CloseEvent");
    EXPECT_FALSE(w.editor.OpenDraft);

    // A server event without its resource address cannot be written back.
    Appointment orphan = invitation;
    // Account 0 makes it a server event, and the file set next has no address. The file also has
    // no attendee, so the missing address is the one reason left for the refusal.
    orphan.Account = 0;
    orphan.Entry.Event = CalendarFile(CalendarFile::Wrap({"BEGIN:VEVENT\nUID:o\nDTSTAMP:20270101T000000Z\nSUMMARY:Sans adresse\n"
                                                          "DTSTART:20270302T080000\nDTEND:20270302T090000\nEND:VEVENT"}));
    w.editor.EditEvent(orphan, *orphan.Entry.Start, false);
    EXPECT_FALSE(w.editor.CanSaveEvent(*w.editor.OpenDraft));
}

TEST_F(EventEditorLocal, ANewEventTargetsTheOnlyVisibleWritableCalendar) {
    // The number returned for the new calendar is what the draft carries as its source.
    const int work = w.window.Store()->SaveCalendar(std::nullopt, "Travail", "#336699");
    w.Week(kMonday);  // the calendar table is read with the occurrences
    // Hiding this computer's default calendar leaves "Travail" as the one possible target, so it
    // is chosen without asking.
    w.calendar.SetCalendarVisible(-1, false);
    w.editor.EditEvent(std::nullopt, At(kMonday, 9), false);
    EXPECT_EQ(w.editor.OpenDraft->Source, work);
    w.Form();
    EXPECT_EQ(w.Shown("EventTarget"), "Travail");
    // With the default calendar on show again there are two possible targets, and the next draft
    // must not keep the earlier choice.
    w.calendar.SetCalendarVisible(-1, true);
    w.editor.EditEvent(std::nullopt, At(kMonday, 9), false);
    // Several: none is chosen, which is this computer's default calendar.
    EXPECT_EQ(w.editor.OpenDraft->Source, -1);
    w.Form();
    EXPECT_EQ(w.Shown("EventTarget"), "Sur ce PC");
}

}  // namespace
}  // namespace tarnwick
