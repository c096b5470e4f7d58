// Emptying a calendar behind its backup. The backup alone: one protected file per collection, private
// folders and files, each opened with this device's key back to the same event ids, refused when it
// comes back in the clear or a collection is too large. The dialog's confirmation word and invitations
// box. The real window offscreen on this computer's calendars: a purge that empties one calendar and
// keeps its name, colour and neighbours, a second purge while one runs, an empty calendar, and a backup
// replaced by clear text before its read-back, which deletes nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <cstdlib>
#include <sys/stat.h>

#include "base/Errors.h"
#include "base/Files.h"
#include "calendar/CalendarEditor.h"
#include "calendar/CalendarPurge.h"
#include "calendar/tests/OrganizerWindow.h"
#include "keys/ProfileFile.h"
#include "shell/CalendarView.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

// Checks the purge at three levels that build on each other. The backup tests write small sets of
// events and read each file back by its ids, with a callback that can swap a file between its
// writing and its check. The dialog test feeds counts and typed words to the form and compares the
// button with the dialog's own verdict. The window tests seed a profile and open the inbox on it,
// then replace the modal dialog by a function that fills in the word. Their results are read from
// the store, the backup folder and the notices on screen.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// The uid doubles as the title. Extra lines are spliced in just before END:VEVENT, so each must
// bring its own line break. Without a url the event belongs to the "local" collection; with one,
// the folder part of the url decides its collection.
CalendarFile Event(const std::string& uid, const std::string& extra = {}, std::optional<std::string> url = std::nullopt) {
    return CalendarFile(CalendarFile::Wrap({"BEGIN:VEVENT\nUID:" + uid + "\nDTSTAMP:20270101T000000Z\nSUMMARY:" + uid +
                                            "\nDTSTART:20270301T090000\nDTEND:20270301T100000\n" + extra + "END:VEVENT"}),
                        std::move(url), std::string("\"1\""));
}

Appointment Entry(const CalendarFile& file, int source) { return {source, file.Master()}; }

// Keeps the permission bits and drops the file type, so results compare directly with values such
// as 0700. A failed stat is reported but does not stop the test; the zeroed struct then gives 0,
// which matches no expected mode.
unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Opens the file under the name "calendar", the one backups are sealed with, and lists the ids in
// file order. They are not sorted, so comparisons check the order of events too. A file that
// cannot be opened ends the test through its exception.
std::vector<std::string> Restored(const std::filesystem::path& file) {
    std::vector<std::string> ids;
    for (const CalendarFile& f : CalendarFile::Import(ProfileFile::OpenProtected("calendar", ReadAllText(file))).files)
        ids.push_back(f.Id());
    return ids;
}

TEST(CalendarBackup, OneProtectedFilePerCollection) {
    TempDirectory dir;
    const std::string home = "https://dav.example.test/cal/alice/home/", work = "https://dav.example.test/cal/alice/work/";
    // All three entries have source 0, so only their urls can split them: a and c share the home
    // folder, b is alone in work. Placing b between the two shows that a collection is gathered
    // even when its events are not adjacent.
    const std::vector<Appointment> entries{Entry(Event("a", {}, home + "a.ics"), 0), Entry(Event("b", {}, work + "b.ics"), 0),
                                           Entry(Event("c", {}, home + "c.ics"), 0)};
    const auto folder = CalendarBackup::Folder(dir.path(), "20270102-031500");
    // The eight hexadecimal digits after the stamp are not known in advance, so the name is
    // matched by pattern.
    EXPECT_TRUE(QString::fromStdString(folder.filename().string()).contains(QRegularExpression("^20270102-031500-[0-9a-f]{8}$")));
    EXPECT_EQ(folder.parent_path().filename(), "Sauvegardes");
    const auto files = CalendarBackup::Write(folder, entries);
    // Fatal on a wrong count, because both elements are indexed below.
    ASSERT_EQ(files.size(), 2u);
    // Numbers follow the first appearance of each collection: home is met first and gets 1, work
    // gets 2, and c goes back into file 1.
    EXPECT_EQ(files[0], folder / "Calendrier-1.ics.twk");
    EXPECT_EQ(files[1], folder / "Calendrier-2.ics.twk");
    EXPECT_EQ(Restored(files[0]), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(Restored(files[1]), std::vector<std::string>{"b"});
    const std::string text = ReadAllText(files[0]);
    EXPECT_TRUE(ProfileFile::Protected(text));
    EXPECT_EQ(text.find("BEGIN:VCALENDAR"), std::string::npos);
    EXPECT_THROW(ProfileFile::OpenProtected("settings", text), IOException) << "bound to its name";
    // Write creates the shared parent folder as well as the dated one, and both must be closed to
    // other users.
    EXPECT_EQ(Mode(folder.parent_path()), 0700u);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(files[0]), 0600u);
    EXPECT_EQ(CalendarBackup::Collection(Event("x")), "local");
}

TEST(CalendarBackup, RefusedInTheClearOrTooLarge) {
    TempDirectory dir;
    // A single event without a url gives a single file, so the callback below runs on exactly the
    // file whose check is tested.
    const std::vector<Appointment> entries{Entry(Event("a"), -3)};
    // The clear text is a valid calendar with the same ids: only its form gives it away.
    EXPECT_THROW(CalendarBackup::Write(dir.path() / "one", entries,
                                       [](const std::filesystem::path& file) {
                                           WriteAtomic(file, CalendarFile::Export({Event("a")}));
                                       }),
                 InvalidDataException);
    EXPECT_THROW(CalendarBackup::Write(dir.path() / "two", entries,
                                       [](const std::filesystem::path& file) {
                                           // This file is properly protected and under the right
                                           // name; only its id differs, b instead of a. The
                                           // refusal therefore has to come from comparing the
                                           // events, not from the form of the file.
                                           WriteAtomic(file, ProfileFile::Protect("calendar", CalendarFile::Export({Event("b")})));
                                       }),
                 InvalidDataException)
        << "another event";
    // Second collection: 1,000 events of 12,000 bytes each, just over the limit once exported.
    std::vector<Appointment> large{Entry(Event("small", {}, "https://h.test/c/1/s.ics"), 0)};
    // Each note is 12,013 bytes with its label and line break, so a thousand of them come to
    // 12,013,000 bytes before any other line is counted.
    const std::string note = "DESCRIPTION:" + std::string(12'000, 'x') + "\n";
    for (int i = 0; i < 1'000; ++i)
        large.push_back(Entry(Event("big" + std::to_string(i), note, "https://h.test/c/2/" + std::to_string(i) + ".ics"), 0));
    // The small collection comes first in the list and is already on disk when the large one is
    // refused. The size is thus judged collection by collection, and a refusal does not undo
    // earlier files.
    EXPECT_THROW(CalendarBackup::Write(dir.path() / "three", large), InvalidDataException);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "three" / "Calendrier-1.ics.twk")) << "files already written stay";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "three" / "Calendrier-2.ics.twk"));
}

TEST(PurgeDialog, TheWordAndTheInvitations) {
    testing::OrganizerWindow window;
    // Here entries counts everything in the calendar, invitations included. With 2 entries that
    // are both invitations and the box clear, 0 remain, so even the right word leaves the button
    // off; ticking the box brings the count back to 2. With 3 entries and 1 invitation, 2 remain.
    // Spaces around the word are ignored but its case is not, and the word follows the language.
    // An empty status means that the text is not compared in that row.
    struct Case {
        int language;
        int entries, invitations;
        bool box;
        QString typed;
        bool enabled;
        QString status;
    } cases[] = {{0, 3, 0, false, "", false, "3 à supprimer. Saisissez VIDER pour confirmer."},
                 {0, 3, 0, false, "vider", false, {}},
                 {0, 3, 0, false, " VIDER ", true, {}},
                 {0, 2, 2, false, "VIDER", false, "0 à supprimer. Saisissez VIDER pour confirmer."},
                 {0, 2, 2, true, "VIDER", true, "2 à supprimer. Saisissez VIDER pour confirmer."},
                 {1, 3, 1, false, "VIDER", false, "2 to delete. Type EMPTY to confirm."},
                 {1, 3, 1, false, "EMPTY", true, {}}};
    for (const auto& c : cases) {
        window.language = c.language;
        PurgeDialog dialog(window, "Famille", QColor("#F97316"), c.entries, c.invitations, false, "/p/Sauvegardes/x", nullptr);
        auto* box = dialog.findChild<QCheckBox*>("PurgeInvitations");
        EXPECT_EQ(box != nullptr, c.invitations > 0);
        if (box) {
            // The box must start clear, so invitations are left out unless the user asks for them.
            // It is set before the word is typed, and the status and button read below reflect
            // both.
            EXPECT_FALSE(box->isChecked());
            box->setChecked(c.box);
        }
        dialog.findChild<QLineEdit*>("PurgePhrase")->setText(c.typed);
        EXPECT_EQ(dialog.findChild<QAbstractButton*>("ConfirmCalendarPurge")->isEnabled(), c.enabled) << c.typed.toStdString();
        // The purge relies on this verdict as well as on the button, so the two must agree in each
        // row.
        EXPECT_EQ(dialog.Confirmed(), c.enabled);
        if (!c.status.isEmpty()) EXPECT_EQ(dialog.findChild<QLabel*>("PurgeStatus")->text(), c.status);
    }
}

// Open has to come first: Purge and Uids go through the inbox it makes. The backup files are read
// straight from the profile folder instead, independently of what the window reports.
struct PurgeWindow : testing::LiveWindow {
    // The window on the calendar page; `seed` makes "Famille" (-3) with four events and one at home.
    Inbox& Open(bool seed = true) {
        Seed({{testing::Account("alice"), "secret"}}, {});
        if (seed) {
            AccountCache store(Profile());
            // The first calendar created in a fresh profile gets -3, and the tests use that id
            // throughout, so a different number is reported here at the source.
            EXPECT_EQ(store.SaveCalendar(std::nullopt, "Famille", "#F97316"), -3);
            for (const char* uid : {"f1", "f2", "f3"}) store.SaveEvent(Event(uid), std::nullopt, -3);
            store.SaveEvent(Event("home"), std::nullopt, -1);
            // An event with participants: in a local calendar it is no invitation.
            store.SaveEvent(Event("f4", "ORGANIZER:mailto:a@example.test\nATTENDEE:mailto:b@example.test\n"), std::nullopt, -3);
        }
        ConnectionPool::ClearAll();
        Inbox& w = Make();
        w.resize(1360, 900);
        EXPECT_TRUE(Start());
        w.Go(pages::kCalendar);
        // Two calendars are expected whether or not this method seeds: the computer's own and one
        // more. A caller that passes false must have created that second one beforehand, or the
        // wait runs out.
        EXPECT_TRUE(WaitUntil([&] { return w.Calendar().LocalCalendarTable.size() == 2; }, 10'000));
        return w;
    }
    // Runs a purge (the test's dialog answers) until it is over.
    void Purge(int source) {
        bool done = false;
        inbox->Purge().PurgeCalendar(source, [&] { done = true; });
        // The callback also comes when nothing is deleted, which lets refused purges be awaited in
        // the same way. A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(WaitUntil([&] { return done; }, 30'000));
    }
    std::vector<std::string> Uids(int calendar) const {
        std::vector<std::string> uids;
        for (const auto& [file, id] : inbox->Store()->LocalCalendarEvents())
            if (id == calendar) uids.push_back(file.Id());
        // Sorted so that comparisons do not depend on the order in which the store returns events.
        std::sort(uids.begin(), uids.end());
        return uids;
    }
    std::vector<std::filesystem::path> Backups() const {
        std::vector<std::filesystem::path> files;
        // The iterator throws on a folder that does not exist, which is a normal state when a
        // purge is refused before writing. Only files are counted; an empty dated folder does not
        // pass for a backup.
        if (std::filesystem::exists(Profile() / "Sauvegardes"))
            for (const auto& e : std::filesystem::recursive_directory_iterator(Profile() / "Sauvegardes"))
                if (e.is_regular_file()) files.push_back(e.path());
        return files;
    }
    bool Told(const std::string& text) const {
        // Polls for a caption equal to the whole text, because a notice need not be on screen at
        // the moment the purge calls back.
        return WaitUntil([&] {
            const auto all = Captions();
            return std::find(all.begin(), all.end(), text) != all.end();
        }, 10'000);
    }
    int dialogs = 0;
};

TEST(LocalPurge, EmptiesOneCalendarBehindItsBackup) {
    PurgeWindow window;
    Inbox& inbox = window.Open();
    // Ties the window to the fixture's folder; otherwise Backups would look in a place where the
    // purge does not write.
    ASSERT_EQ(window.inbox->ProfileDirectory(), window.Profile());
    QString shown, folder;
    inbox.Purge().runDialog = [&](PurgeDialog& dialog) {
        ++window.dialogs;
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("PurgeInvitations")) << "no invitations in a local calendar";
        folder = dialog.findChild<QLabel*>("PurgeFolder")->text();
        // A second purge while this one runs does nothing.
        bool second = false;
        // Called from inside the dialog, while the first purge is still waiting for its answer.
        // The second must call back at once, without a dialog of its own, which the count of 1
        // below confirms.
        inbox.Purge().PurgeCalendar(-3, [&] { second = true; });
        EXPECT_TRUE(second);
        dialog.findChild<QLineEdit*>("PurgePhrase")->setText(" VIDER ");
        shown = dialog.findChild<QLabel*>("PurgeStatus")->text();
        // Pictures are saved only when the variable names a folder; ordinary runs never show the
        // dialog.
        if (const char* shots = std::getenv("TARNWICK_CALENDAR_SHOTS")) {
            dialog.show();
            QCoreApplication::processEvents();
            dialog.grab().save(QString(shots) + "/purge-dialog.png");
        }
        return true;
    };
    window.Purge(-3);
    EXPECT_EQ(window.dialogs, 1);
    // All four count, including f4 with its organizer and attendee, since a local calendar has no
    // invitations to set aside.
    EXPECT_EQ(shown, "4 à supprimer. Saisissez VIDER pour confirmer.");
    EXPECT_TRUE(window.Uids(-3).empty());
    EXPECT_EQ(window.Uids(-1), std::vector<std::string>{"home"});
    EXPECT_EQ(inbox.Store()->LocalCalendars()[1], (LocalCalendar{-3, "Famille", "#F97316"}));
    const auto backups = window.Backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].filename(), "Calendrier-1.ics.twk");
    // The dialog announced this folder before the backup was written, so the path is settled
    // beforehand and then really used.
    EXPECT_EQ(QString::fromStdString(backups[0].parent_path().string()), folder);
    EXPECT_EQ(Restored(backups[0]).size(), 4u);

    // Starting again from zero shows that an empty calendar is answered by a notice, without
    // asking for the word.
    window.dialogs = 0;
    window.Purge(-3);
    EXPECT_EQ(window.dialogs, 0);
    EXPECT_TRUE(window.Told("Ce calendrier est déjà vide."));
}

TEST(LocalPurge, ABackupInTheClearDeletesNothing) {
    PurgeWindow window;
    Inbox& inbox = window.Open();
    inbox.Purge().runDialog = [&](PurgeDialog& dialog) {
        dialog.findChild<QLineEdit*>("PurgePhrase")->setText("VIDER");
        return true;
    };
    inbox.Purge().backupWritten = [](const std::filesystem::path& file) {
        // The substitute is readable text and also lacks f4. Deleting on the strength of it would
        // lose an event that no backup holds.
        WriteAtomic(file, CalendarFile::Export({Event("f1"), Event("f2"), Event("f3")}));
    };
    window.Purge(-3);
    EXPECT_TRUE(window.Told("Impossible de vérifier le calendrier ou sa sauvegarde. Contrôlez son contenu avant de réessayer."));
    EXPECT_EQ(window.Uids(-3).size(), 4u);
    // Cancelling, or a word in lower case, deletes nothing either.
    inbox.Purge().backupWritten = {};
    inbox.Purge().runDialog = [&](PurgeDialog& dialog) {
        dialog.findChild<QLineEdit*>("PurgePhrase")->setText("vider");
        // The function accepts although the word is wrong. The purge must check the confirmation
        // itself and not go by this answer alone.
        return true;
    };
    window.Purge(-3);
    EXPECT_EQ(window.Uids(-3).size(), 4u);
}

TEST(LocalPurge, ACalendarLeftDuringTheBackupKeepsItsEvents) {
    PurgeWindow window;
    Inbox& inbox = window.Open();
    inbox.Purge().runDialog = [&](PurgeDialog& dialog) {
        dialog.findChild<QLineEdit*>("PurgePhrase")->setText("VIDER");
        return true;
    };
    // The user leaves the calendar page while the backup is written.
    inbox.Purge().backupWritten = [&](const std::filesystem::path&) {
        // The hook runs on a worker thread, and this call holds it until the window's thread has
        // changed page. The page is therefore already gone when the backup ends. A blocking queued
        // call made from the window's own thread would deadlock.
        QMetaObject::invokeMethod(&inbox, [&] { inbox.Go(pages::kList); }, Qt::BlockingQueuedConnection);
    };
    window.Purge(-3);
    EXPECT_TRUE(window.Told("Calendrier indisponible. Suppression annulée."));
    EXPECT_EQ(window.Uids(-3).size(), 4u);
    // The check of the page comes after the writing: the deletion is dropped, but the finished
    // file is kept.
    EXPECT_EQ(window.Backups().size(), 1u) << "the backup stays";
}

TEST(LocalPurge, AnOversizedCalendarDeletesNothing) {
    PurgeWindow window;
    {
        // The store lives in its own block and is closed before the window opens the same profile.
        AccountCache store(window.Profile());
        const std::string note = "DESCRIPTION:" + std::string(12'000, 'x') + "\n";
        std::vector<CalendarFile> large;
        for (int i = 0; i < 1'000; ++i) large.push_back(Event("big" + std::to_string(i), note));
        ASSERT_EQ(store.SaveCalendar(std::nullopt, "Archives", "#0E7490"), -3);
        ASSERT_EQ(store.ImportEvents(-3, large), 1'000);
    }
    Inbox& inbox = window.Open(false);
    inbox.Purge().runDialog = [&](PurgeDialog& dialog) {
        dialog.findChild<QLineEdit*>("PurgePhrase")->setText("VIDER");
        return true;
    };
    window.Purge(-3);
    EXPECT_TRUE(window.Told("Impossible de vérifier le calendrier ou sa sauvegarde. Contrôlez son contenu avant de réessayer."));
    EXPECT_EQ(window.Uids(-3).size(), 1'000u);
    // These events have no url and form one collection, so no smaller file comes before the
    // refusal, unlike in the backup test with two collections.
    EXPECT_TRUE(window.Backups().empty()) << "refused before anything is written";
}

}  // namespace
}  // namespace tarnwick
