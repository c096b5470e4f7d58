// The import and export page on the real window offscreen over local contacts and calendars: the
// preview's counts before anything is written, the file limits and per-file notes, protected backups,
// the import job (chunks of local events, a stop between cards, a read-only destination), a calendar
// made from the page becoming its destination, the guard, and the exports with their encodings, read
// back by Python's own readers.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/Files.h"
#include "calendar/CalendarEditor.h"
#include "keys/ProfileFile.h"
#include "shell/CalendarView.h"
#include "shell/ContactsView.h"
#include "shell/OrganizerView.h"
#include "support/KeyringPeer.h"
#include "support/Subprocess.h"
#include "transfer/TransferImport.h"
#include "transfer/tests/TransferWindow.h"
#include "contacts/tests/Shots.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using testing::MemoryItem;
namespace fs = std::filesystem;

// With `fails` set the item stands for a file that was chosen but cannot be read.
std::shared_ptr<StorageItem> Memory(const char* name, std::string bytes, bool fails = false) {
    return std::make_shared<MemoryItem>(name, std::move(bytes), fails);
}

// Needs TARNWICK_SOURCE_DIR in the environment; paths are relative to the source tree.
std::string Fixture(const std::string& path) { return ReadAllText(fs::path(std::getenv("TARNWICK_SOURCE_DIR")) / path); }

// Looks at the person list in memory, not at the store, so it shows whether a row joined without a
// reload.
bool Listed(Inbox& inbox, const std::string& name) {
    const auto& people = inbox.Services().People;
    return std::any_of(people.begin(), people.end(), [&](const Person& p) { return p.Name == name; });
}

// True as well when no widget has the name. `isVisibleTo` asks about the way up to the window
// only, so the answer does not depend on the window itself being shown.
bool Absent(Inbox& inbox, const QString& name) {
    const auto found = inbox.findChildren<QWidget*>(name);
    return std::none_of(found.begin(), found.end(), [&](QWidget* w) { return w->isVisibleTo(&inbox); });
}

// Counts in the store, the counterpart of `Listed`: together they show that the list and the saved
// contacts agree.
int LocalContacts(const testing::TransferWindow& w) {
    return static_cast<int>(w.inbox->Store()->LocalContacts().size());
}

// Follows one contacts import from the empty page through three files to the written card; each
// file chosen replaces the one before.
TEST(TransferPage, ContactsPreviewCountsDuplicatesBeforeAnythingIsWritten) {
    testing::TransferWindow w;
    Inbox& inbox = w.Open(kContacts, {{"Anne Martin", "anne@ex.test"}, {"Bob Roy", "bob@ex.test"}});
    w.Page().OpenTransfer(true);
    ASSERT_TRUE(w.Page().Current());
    // Source -2 means every book, which is no place to write to, so the page falls back to -1.
    EXPECT_EQ(w.Page().Current()->Source, -2 == inbox.Contacts().ContactSource ? -1 : inbox.Contacts().ContactSource)
        << "every book shown: the import goes to this computer";
    EXPECT_EQ(w.Text("TransferCount"), "<none>") << "no summary before a file";
    testing::ContactShots(inbox, "transfer-contacts-import");

    // Both cards are in the book already, so nothing is left to import and the primary button
    // stays off.
    ASSERT_TRUE(w.Choose({Memory("deja.vcf", testing::Vcf({{"Anne Martin", "anne@ex.test"}, {"Bob Roy", "bob@ex.test"}}))}));
    EXPECT_EQ(w.picker->openTitle, "Importer");
    EXPECT_FALSE(w.picker->multiple);
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(w.picker->filter->Patterns, (QStringList{"*.vcf", "*.csv"}));
    EXPECT_EQ(w.Text("TransferCount"), "0 élément(s) · 2 doublon(s) ignoré(s)");
    EXPECT_FALSE(w.PrimaryEnabled());

    // Two cards of one person count once; a real export of another program, its name in capitals.
    ASSERT_TRUE(w.Choose({Memory("GMAIL.CSV", Fixture("core/contacts/tests/fixtures/gmail-contacts.csv"))}));
    // Only that some cards were read matters here; the fixture's exact number is not part of the
    // test.
    const std::size_t read = w.Page().Current()->Cards.size();
    ASSERT_GT(read, 0u) << "read as CSV";
    EXPECT_EQ(w.Page().Current()->FileLabel, "GMAIL.CSV");
    // Of three cards, the second Dora matches the first one accepted from the same file and Anne
    // matches the book: one item, two duplicates.
    ASSERT_TRUE(w.Choose({Memory("twice.vcf", testing::Vcf({{"Dora Lin", "dora@ex.test"}, {"Dora Lin", "dora@ex.test"},
                                                           {"Anne Martin", "anne@ex.test"}}))}));
    EXPECT_EQ(w.Text("TransferCount"), "1 élément(s) · 2 doublon(s) ignoré(s)");
    EXPECT_TRUE(w.PrimaryEnabled());
    testing::ContactShots(inbox, "transfer-contacts-preview");
    EXPECT_EQ(LocalContacts(w), 2) << "nothing is written before Importer";

    ASSERT_TRUE(w.Submit());
    EXPECT_FALSE(w.Page().Current()) << "the page closes for the job";
    EXPECT_EQ(LocalContacts(w), 3);
    // The page hands the job only the card its plan kept, so the total is 1 and the notice has no
    // duplicates to mention.
    EXPECT_EQ(w.Noticed("Import terminé · 1 / 1"), kNoticeInfo);
    EXPECT_TRUE(Listed(inbox, "Dora Lin")) << "the new row joins the list at once";
}

// Each file is chosen on the same open page, so every step also shows that the failure before it
// left the page usable.
TEST(TransferPage, FileLimitsAndUnreadableFiles) {
    testing::TransferWindow w;
    w.Open(kContacts);
    w.Page().OpenTransfer(true);
    const std::string card = testing::Vcf({{"Anne", "anne@ex.test"}});
    // Padded with line breaks to exactly 12,000,000 bytes, which is still accepted; the padding
    // after the card adds no second one.
    const std::string exact = card + std::string(12'000'000 - card.size(), '\n');
    ASSERT_TRUE(w.Choose({Memory("exact.vcf", exact)}));
    EXPECT_EQ(w.Page().Current()->FileLabel, "exact.vcf");
    EXPECT_EQ(w.Page().Current()->Cards.size(), 1u);

    // One byte more than the file just accepted.
    ASSERT_TRUE(w.Choose({Memory("over.vcf", exact + "\n")}));
    EXPECT_EQ(w.Noticed("Ce fichier dépasse la limite de 12 Mo."), kNoticeError);
    EXPECT_TRUE(w.Page().Current()->Cards.empty()) << "a failed read empties the transfer";
    EXPECT_TRUE(w.Page().Current()->FileLabel.isEmpty());

    // Cleared so that the next check cannot be met by the notice of the file that was too large.
    w.ClearNotices();
    ASSERT_TRUE(w.Choose({Memory("gone.vcf", card, true)}));
    EXPECT_EQ(w.Noticed("Impossible de lire le fichier. Vérifiez qu’il est disponible sur ce PC."), kNoticeError);
    ASSERT_TRUE(w.Choose({Memory("broken.csv", Fixture("core/contacts/tests/fixtures/csv-row-without-name.csv"))}));
    EXPECT_EQ(w.Noticed("Format de contacts invalide. Choisissez un fichier .vcf ou .csv."), kNoticeError);
    // A read runs as a job too; one left active would make the guard refuse the next import.
    EXPECT_FALSE(w.Jobs().ActiveJob()) << "every read ends its job";
}

// With several files, one that is too large or unreadable costs only itself: it gets its note, and
// the events of the good one stay.
TEST(TransferPage, SeveralEventFilesEachWithItsNote) {
    testing::TransferWindow w;
    Inbox& inbox = w.Open(kCalendar);
    w.Page().OpenTransfer(true);
    ASSERT_TRUE(w.Page().Current());
    testing::ContactShots(inbox, "transfer-events-import");
    const std::string real = Fixture("core/calendar/tests/fixtures/thunderbird-zoned.ics");
    // One good file, one of a byte over the limit and one whose reading fails; the notes must come
    // in the same order.
    ASSERT_TRUE(w.Choose({Memory("thunderbird.ics", real), Memory("big.ics", std::string(12'000'001, ' ')),
                          Memory("lost.ics", real, true)}));
    EXPECT_TRUE(w.picker->multiple);
    EXPECT_EQ(w.picker->filter->Patterns, (QStringList{"*.ics", "*.ics.twk"}));
    const Transfer& t = *w.Page().Current();
    ASSERT_EQ(t.Notes.size(), 3u);
    EXPECT_TRUE(t.Notes[0].startsWith("thunderbird.ics · ") && t.Notes[0].endsWith("élément(s)")) << t.Notes[0].toStdString();
    EXPECT_EQ(t.Notes[1], "big.ics · ignoré, plus de 12 Mo");
    EXPECT_EQ(t.Notes[2], "lost.ics · ignoré, lecture impossible");
    EXPECT_EQ(t.FileLabel, "3 fichiers sélectionnés");
    EXPECT_FALSE(t.Events.empty());
    testing::ContactShots(inbox, "transfer-events-preview");

    // The file's only event is a single occurrence marked as cancelled. Such occurrences are
    // skipped, so nothing is left to import.
    const std::string cancelled = testing::Ics(testing::VEvent(
        "gone", "Annulé", "RECURRENCE-ID:20270110T090000Z\r\nSTATUS:CANCELLED\r\n"));
    ASSERT_TRUE(w.Choose({Memory("cancelled.ics", cancelled)}));
    EXPECT_EQ(w.Noticed("Aucun événement à importer. Les occurrences annulées ont été ignorées."), kNoticeError);
    // The events of the three earlier files must be gone as well, not only the new file's.
    EXPECT_TRUE(w.Page().Current()->Events.empty());
}

// The same backup is read whole and then with one character changed.
TEST(TransferPage, ProtectedCalendarBackups) {
    testing::TransferWindow w;
    w.Open(kCalendar);
    w.Page().OpenTransfer(true);
    const std::string backup = ProfileFile::Protect("calendar", testing::Events(0, 2));
    // The name is in mixed case, as the choice of the backup reader must not depend on letter
    // case.
    ASSERT_TRUE(w.Choose({Memory("Calendrier-1.ICS.TWK", backup)}));
    EXPECT_EQ(w.Page().Current()->Events.size(), 2u);
    EXPECT_EQ(w.Text("TransferCount"), "2 élément(s)");

    std::string damaged = backup;
    // Changes a character near the end, always to a different one, so the protected text no longer
    // opens.
    damaged[damaged.size() - 8] = damaged[damaged.size() - 8] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(w.Choose({Memory("Calendrier-1.ics.twk", damaged)}));
    // The user sees the ordinary message for an unreadable calendar, with no word on the
    // protection.
    EXPECT_EQ(w.Noticed("Impossible de lire un événement du calendrier. Vérifiez les dates et les règles de répétition."),
              kNoticeError);
    EXPECT_TRUE(w.Page().Current()->Events.empty());
}

// Calls `RunImport` directly, past the page's plan, to check the store's own skipping of known
// UIDs.
TEST(TransferPage, LocalEventsGoInChunksAndSkipTheUidsTheCalendarHolds) {
    testing::TransferWindow w;
    // UIDs 0 to 29 are in the calendar; the import below brings 0 to 119.
    Inbox& inbox = w.Open(kCalendar, {}, testing::Events(0, 30));
    w.Page().OpenTransfer(true);
    w.Page().Current()->Source = -1;
    // The page would leave the 30 out itself; the job is handed them, as a sync may bring them meanwhile.
    std::vector<CalendarFile> events = CalendarFile::Import(testing::Events(0, 120)).files;
    ASSERT_EQ(events.size(), 120u);
    bool done = false;
    w.Page().RunImport(-1, false, {}, std::move(events), std::nullopt, [&] { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done; }, 60'000));
    // 120 events make chunks of 50, 50 and 20. All 30 known UIDs fall in the first, which inserts
    // 20, so 90 are new and the store ends with 120.
    EXPECT_EQ(w.Page().Importer().Chunks(), 3);
    EXPECT_EQ(w.Noticed("Import terminé · 90 / 120 · 30 doublon(s) ignoré(s)"), kNoticeInfo);
    EXPECT_EQ(inbox.Store()->LocalCalendarEvents().size(), 120u);

    // A calendar that is not writable starts no job.
    w.ClearNotices();
    done = false;
    w.Page().RunImport(1'000'000'001, false, {}, CalendarFile::Import(testing::Events(500, 1)).files, std::nullopt,
                       [&] { done = true; });
    // No wait is needed: a refused import calls `done` before `RunImport` returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(w.Noticed("Lecture seule"), kNoticeError);
    EXPECT_FALSE(w.Jobs().ActiveJob());
}

// Stops the job from inside its own progress callback, which makes the moment of the stop exact
// instead of a matter of timing.
TEST(TransferPage, AStopBetweenCardsKeepsWhatWasWritten) {
    testing::TransferWindow w;
    w.Open(kContacts);
    std::vector<ContactCard> cards;
    // Each card has its own name and address, so none is skipped as a duplicate and `Done` equals
    // the number written.
    for (int i = 0; i < 40; ++i) cards.push_back(testing::Card("P" + std::to_string(i), "p" + std::to_string(i) + "@ex.test"));
    bool done = false;
    w.Page().RunImport(-1, true, std::move(cards), {}, std::nullopt, [&] { done = true; });
    // The job is active as soon as `RunImport` returns, while its first card waits for the event
    // loop, so the hook below is in place before anything is written.
    const auto status = w.Jobs().ActiveJob();
    ASSERT_TRUE(status);
    // The progress card's own handler is kept and called first, so the display goes on working.
    auto card = status->Changed;
    bool stopped = false;
    status->Changed = [&, card] {
        if (card) card();
        // `Changed` runs after the fifth card is counted and before the sixth is begun, and the
        // stop is read in between.
        if (status->Done == 5 && !stopped) {
            stopped = true;
            status->Stop();
        }
    };
    ASSERT_TRUE(WaitUntil([&] { return done; }, 60'000));
    // A stopped import is not a success, so the notice has the error kind although the user asked
    // for the stop.
    EXPECT_EQ(w.Noticed("Import arrêté · 5 / 40"), kNoticeError);
    EXPECT_EQ(LocalContacts(w), 5);
}

// An import needs the job slot to itself, while an export may open beside a running job.
TEST(TransferPage, TheGuardRefusesAnImportButNotAnExport) {
    testing::TransferWindow w;
    w.Open(kContacts, {{"Anne", "anne@ex.test"}});
    // A bare status is enough to take the slot; no work stands behind it.
    w.Jobs().StartJob(std::make_shared<ImportStatus>(), true, -1);
    w.Page().OpenTransfer(true);
    EXPECT_FALSE(w.Page().Current());
    EXPECT_EQ(w.Noticed("Une opération est déjà en cours. Sa progression apparaît au-dessus de Paramètres."), kNoticeError);
    w.Page().OpenTransfer(false);
    ASSERT_TRUE(w.Page().Current());
    EXPECT_EQ(w.Text("TransferCount"), "1 élément(s)");
    // Ends the job without a summary text.
    w.Jobs().FinishJob(std::nullopt, false);
    // A job that started while the picker was open: the chosen file is left unread, without a word.
    w.Page().CloseTransfer();
    w.Page().OpenTransfer(true);
    w.ClearNotices();
    // The picker is filled by hand and `ChooseFile` called directly, so that the other job can
    // start after the page has opened and before the file is read.
    w.picker->files = {Memory("late.vcf", testing::Vcf({{"Late", "late@ex.test"}}))};
    auto late = std::make_shared<ImportStatus>();
    w.Jobs().StartJob(late, true, -1);
    w.Page().ChooseFile();
    EXPECT_TRUE(w.Page().Current()->Cards.empty());
    EXPECT_TRUE(w.Captions().empty());
    // The slot must still belong to the late job; a read started anyway would have replaced or
    // ended it.
    EXPECT_EQ(w.Jobs().ActiveJob(), late);
    w.Jobs().FinishJob(std::nullopt, false);
    // Leaving the page closes it.
    w.inbox->Go(kCalendar);
    EXPECT_FALSE(w.Page().Current());
}

// Goes through the page's own button, so it also covers the way from the dialog back to the
// transfer.
TEST(TransferPage, ACalendarMadeFromThePageBecomesItsDestination) {
    testing::TransferWindow w;
    Inbox& inbox = w.Open(kCalendar);
    w.Page().OpenTransfer(true);
    ASSERT_TRUE(w.Page().Current());
    EXPECT_EQ(w.Page().Current()->Source, -1);
    // Takes the place of showing the dialog: it types the name and returns true, as if the user
    // had accepted.
    inbox.CalendarDialogs().runDialog = [](CalendarDialog& dialog) {
        dialog.findChild<QLineEdit*>("CalendarName")->setText("Importés");
        return true;
    };
    auto* create = testing::ShownChild<QAbstractButton>(inbox, "TransferNewCalendar");
    ASSERT_TRUE(create);
    create->click();
    // The page starts on -1 and must move to -3, the id of the new calendar, while staying open.
    // The change may take some turns of the event loop, so it is waited for.
    ASSERT_TRUE(WaitUntil([&] { return w.Page().Current() && w.Page().Current()->Source == -3; }, 10'000));
    auto* source = testing::ShownChild<QComboBox>(inbox, "TransferSource");
    ASSERT_TRUE(source);
    // The id alone could be set on a list that was not refilled; the shown text proves that the
    // new calendar is in it.
    EXPECT_EQ(source->currentText(), "Importés");
}

// Python's readers: the cards of a vCard or CSV file and the events of an iCalendar file, one line each.
std::string ReadBack(const fs::path& file, const std::string& kind) {
    // The CSV branch decodes with utf-8-sig, which drops a leading mark, splits at semicolons and
    // skips the header row. The other two decode as plain UTF-8. Each prints one line per entry,
    // so a test can compare the whole output.
    const std::string script = R"(import sys, csv, io, vobject
kind, path = sys.argv[1], sys.argv[2]
raw = open(path, 'rb').read()
if kind == 'csv':
    rows = list(csv.reader(io.StringIO(raw.decode('utf-8-sig')), delimiter=';'))
    for row in rows[1:]: print(row[0] + '|' + row[1])
elif kind == 'vcf':
    for card in vobject.readComponents(raw.decode('utf-8')): print(card.fn.value)
else:
    for cal in vobject.readComponents(raw.decode('utf-8')):
        for event in cal.vevent_list: print(event.uid.value + '|' + event.summary.value)
)";
    testing::Subprocess python({"/usr/bin/python3", "-c", script, kind, file.string()});
    // A file that Python cannot parse raises there and ends with a code other than 0, so it fails
    // here and not only in the comparison.
    EXPECT_EQ(python.Wait(), 0);
    return python.Output();
}

// Runs through the contact exports in turn: a cancelled one, a vCard file, CSV, a selection, and
// one whose format changes while it is being made.
TEST(TransferPage, ExportsWithTheirEncodingsReadBackByPython) {
    testing::TransferWindow w;
    Inbox& inbox = w.Open(kContacts, {{"Anne Martin", "anne@ex.test"}, {"Zoé Roy", "zoe@ex.test"}});
    const fs::path dir = w.data.path() / "out";
    fs::create_directories(dir);
    // An account's card joins the local ones under "every book".
    inbox.Services().People.push_back(Person{"Carl Nom", "carl@ex.test", false, 0, testing::Card("Carl Nom", "carl@ex.test"), std::nullopt});

    w.Page().OpenTransfer(false);
    ASSERT_TRUE(w.Page().Current());
    w.Page().Current()->Source = -2;
    // The source was set behind the page's back; the plan follows at the next draw.
    inbox.Draw();
    // Two local contacts and the account's one.
    EXPECT_EQ(w.Text("TransferCount"), "3 élément(s)");
    testing::ContactShots(inbox, "transfer-contacts-export");

    // A cancelled picker keeps the page and says nothing.
    w.picker->saveTo = nullptr;
    ASSERT_TRUE(w.Submit());
    EXPECT_TRUE(w.Page().Current());
    EXPECT_EQ(w.picker->saveTitle, "Exporter");
    EXPECT_EQ(w.picker->suggested, "Tarnwick-Contacts.vcf");
    EXPECT_TRUE(w.Captions().empty());

    // The file chosen is replaced in one step: a link to the old one keeps its bytes.
    const fs::path vcf = dir / "contacts.vcf";
    WriteAllText(vcf, "old contents that are longer than nothing");
    // A hard link shares the old file's data. Writing into that file in place would change "kept"
    // too; putting a new file under the name leaves it alone.
    fs::create_hard_link(vcf, dir / "kept");
    w.picker->saveTo = std::make_shared<LocalStorageItem>(vcf);
    ASSERT_TRUE(w.Submit());
    EXPECT_FALSE(w.Page().Current()) << "the page closes once the file is written";
    EXPECT_EQ(w.Noticed("Export terminé · 3 élément(s)"), kNoticeInfo);
    EXPECT_EQ(ReadAllText(dir / "kept"), "old contents that are longer than nothing");
    const std::string vcard = ReadAllText(vcf);
    EXPECT_FALSE(vcard.starts_with("\xEF\xBB\xBF"));
    // All three cards, in the order of the person list, with the accent intact.
    EXPECT_EQ(ReadBack(vcf, "vcf"), "Anne Martin\nZoé Roy\nCarl Nom\n");

    w.Page().OpenTransfer(false);
    // Only this computer's book this time, so Carl is not part of the CSV file.
    w.Page().Current()->Source = -1;
    w.Page().Current()->Csv = true;
    inbox.Draw();
    const fs::path csv = dir / "contacts.csv";
    w.picker->saveTo = std::make_shared<LocalStorageItem>(csv);
    ASSERT_TRUE(w.Submit());
    EXPECT_EQ(w.picker->suggested, "Tarnwick-Contacts.csv");
    EXPECT_EQ(w.picker->extension, "csv");
    // CSV starts with a UTF-8 mark, unlike the vCard file above.
    EXPECT_TRUE(ReadAllText(csv).starts_with("\xEF\xBB\xBF"));
    const std::string rows = ReadBack(csv, "csv");
    EXPECT_NE(rows.find("Anne"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Zoé"), std::string::npos) << rows;

    // The selection of the contacts options: one vCard file, no mark, no notice.
    w.ClearNotices();
    const fs::path chosen = dir / "selection.vcf";
    w.picker->saveTo = std::make_shared<LocalStorageItem>(chosen);
    bool exported = false;
    // The second person has no card, only a name and an address, and must still come out as one in
    // the file.
    w.Page().ExportCards({inbox.Services().People.back(), Person{"Sans Carte", "sans@ex.test", false, std::nullopt, std::nullopt, std::string("s")}},
                         [&] { exported = true; });
    ASSERT_TRUE(WaitUntil([&] { return exported; }));
    EXPECT_EQ(w.picker->saveTitle, "Exporter la sélection");
    EXPECT_EQ(w.picker->suggested, "Contacts.vcf");
    EXPECT_EQ(ReadBack(chosen, "vcf"), "Carl Nom\nSans Carte\n");
    EXPECT_FALSE(ReadAllText(chosen).starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(w.Captions().empty());

    // Switching to CSV while a vCard export is being made drops it silently.
    w.ClearNotices();
    w.Page().OpenTransfer(false);
    inbox.Draw();
    // The number of save pickers so far; it must be the same after the export is dropped.
    const int saves = w.picker->saves;
    bool done = false;
    // Submitted without waiting, so that the format can change before the export is ready. `done`
    // must be called for a dropped export as well.
    w.Page().Submit([&] { done = true; });
    w.Page().Current()->Csv = true;
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_EQ(w.picker->saves, saves) << "no picker";
    EXPECT_TRUE(w.Captions().empty());
}

// Exports the same three events twice, first with their details and then as busy time only.
TEST(TransferPage, EventExportsInFullOrAsBusySlots) {
    testing::TransferWindow w;
    Inbox& inbox = w.Open(kCalendar, {}, testing::Events(0, 3));
    const fs::path ics = w.data.path() / "events.ics";
    w.Page().OpenTransfer(false);
    ASSERT_TRUE(w.Page().Current());
    w.Page().Current()->Source = -1;
    // Brings the plan up to the source just set, as the count below comes from the last draw.
    inbox.Draw();
    EXPECT_EQ(w.Text("TransferCount"), "3 élément(s)");
    testing::ContactShots(inbox, "transfer-events-export");
    w.picker->saveTo = std::make_shared<LocalStorageItem>(ics);
    ASSERT_TRUE(w.Submit());
    EXPECT_EQ(w.picker->suggested, "Tarnwick-Calendrier.ics");
    EXPECT_FALSE(ReadAllText(ics).starts_with("\xEF\xBB\xBF"));
    // UIDs and titles both survive, in the calendar's order.
    EXPECT_EQ(ReadBack(ics, "ics"), "uid-0|Événement 0\nuid-1|Événement 1\nuid-2|Événement 2\n");

    // The events lie in January 2027: nothing busy in the thirty days from June.
    w.Page().localNow = [] { return QDateTime(QDate(2027, 6, 1), QTime(12, 0)); };
    w.Page().OpenTransfer(false);
    w.Page().Current()->Source = -1;
    w.Page().Current()->BusyOnly = true;
    inbox.Draw();
    // The count is of the calendar's events, not of busy slots, so it stays 3 although none of
    // them falls in the period.
    EXPECT_EQ(w.Text("TransferCount"), "3 élément(s)");
    EXPECT_TRUE(Absent(inbox, "TransferPreview")) << "busy-only shows no preview";
    testing::ContactShots(inbox, "transfer-events-busy");
    const int saves = w.picker->saves;
    ASSERT_TRUE(w.Submit());
    // The period is looked at before the picker opens, so the user is not asked for a file that
    // would have nothing in it.
    EXPECT_EQ(w.Noticed("Aucun créneau occupé dans les 30 prochains jours."), kNoticeError);
    EXPECT_EQ(w.picker->saves, saves) << "no picker";

    // From 5 January the same thirty days do reach the events.
    w.Page().localNow = [] { return QDateTime(QDate(2027, 1, 5), QTime(12, 0)); };
    const fs::path busy = w.data.path() / "busy.ics";
    w.picker->saveTo = std::make_shared<LocalStorageItem>(busy);
    ASSERT_TRUE(w.Submit());
    const std::string written = ReadAllText(busy);
    // The slots have a neutral title, and the word that starts each real title must not occur
    // anywhere in the file.
    EXPECT_NE(written.find("Indisponible"), std::string::npos);
    EXPECT_EQ(written.find("Événement"), std::string::npos) << "no detail leaves";
}

}  // namespace
}  // namespace tarnwick
