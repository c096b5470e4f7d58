// The folder imports of the local archive page on the real window, offscreen: the folder dialog and
// its preview with the pager, the check boxes and the import of the checked files; Thunderbird's mail
// folders found in a fake home (profiles as the program lays them out on Linux) and the import of one
// profile's mbox files, checked by count and digest; and the ways a preparation ends early.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "archive/LocalMailFolderPreview.h"
#include "archive/tests/ArchivePageFixture.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"

// Lays out mail files in temporary folders, drives the archive page over them by clicks, and
// compares what the page shows with what the store then holds. A test sets storage->folder before
// it clicks the folder import, because that item is the dialog's answer. Preparations and imports
// run as jobs beside the window, so a click is followed by a wait on the job state or on a widget
// before the next check. Digest computes the expected ids from the raw messages and StoredIds
// reads the real ones, so equal sets show that the right bytes were stored, which the report's
// counters alone cannot.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;
using namespace testing_archive;

// Creates the missing parent folders, so a test can name a deep path at once, and replaces a file
// that is already there. The stream is a temporary: it is flushed and closed at the end of its
// statement, so the whole text is on disk before the next step reads it.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The separator line that opens each message in an mbox. It is not part of the message: the tests
// write Envelope() + raw but expect the digest of raw alone.
std::string Envelope() { return "From alice@example.test Tue Mar  5 10:00:00 2024\n"; }

// Gives the upper-case hex SHA-256 of the exact bytes, the same form as ArchivedMail::Id, so the
// result can be compared with StoredIds directly. One changed byte, a line ending included, gives
// another id.
std::string Digest(const std::string& raw) {
    return HexUpper(Sha256({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}));
}

// HOME points at a folder of the test's for the while.
class FakeHome {
public:
    // The old value is copied into a string before setenv, since the pointer from getenv may not
    // survive the change.
    FakeHome() {
        if (const char* old = std::getenv("HOME")) before_ = old;
        ::setenv("HOME", dir.path().c_str(), 1);
    }
    // Runs before dir is destroyed, so HOME is back in place before the temporary folder goes
    // away.
    ~FakeHome() {
        if (before_) {
            ::setenv("HOME", before_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    TempDirectory dir;

private:
    // Empty when HOME was not set at all, which is not the same as set to an empty string: the
    // destructor unsets the variable in the first case and restores the empty text in the second.
    std::optional<std::string> before_;
};

class MailFolderImport : public ArchivePageFixture {
protected:
    // Collects accessible names in the order findChildren meets the widgets, which the tests
    // compare as the order on screen. findChildren also returns hidden widgets, so isVisibleTo
    // filters them; it asks about visibility relative to the window.
    std::vector<QString> Visible(const QString& name) {
        std::vector<QString> out;
        for (auto* widget : inbox->findChildren<QWidget*>(name))
            if (widget->isVisibleTo(inbox.get())) out.push_back(widget->accessibleName());
        return out;
    }
    // Waits for the preparation to end and the panel to be drawn.
    bool PanelShown(const QString& panel) {
        // The job state is tested first, so a panel seen while a job still runs does not count.
        return WaitUntil([&] { return !Archive().JobRunning() && Shown(panel, 50); }, 10'000);
    }
    // A missing label becomes a text that matches no expectation, so the comparison fails with a
    // readable value instead of following a null pointer.
    QString Text(const QString& name) {
        QLabel* label = Shown<QLabel>(name);
        return label ? label->text() : QString("<none>");
    }
    // A set, because the tests care which messages are stored and not in what order. Duplicates
    // would collapse here, which is why the report's counters are checked as well.
    std::set<std::string> StoredIds() {
        std::set<std::string> ids;
        for (const ArchivedMail& row : inbox->Store()->LocalMail("", 0, 101, {})) ids.insert(row.Id);
        return ids;
    }
};

TEST_F(MailFolderImport, TwentyFiveFilesGiveThreePagesAndSelectingAllImportsThemAll) {
    const TempDirectory tree;
    std::set<std::string> expected;
    // Files 0 to 9 become a/m100.eml to a/m109.eml and files 10 to 24 become b/m110.eml to
    // b/m124.eml. With ten rows a page, the first page is exactly folder a, the second starts at
    // b/m110.eml and the third holds five. Starting at 100 keeps the numbers at three digits, so
    // name order is also number order. Each subject differs, so the 25 digests do too.
    for (int i = 0; i < 25; ++i) {
        const std::string raw = Mime("Dossier " + std::to_string(i));
        Write(tree.path() / (i < 10 ? "a" : "b") / ("m" + std::to_string(100 + i) + ".eml"), raw);
        expected.insert(Digest(raw));
    }
    // Counted in the summary as the one unsupported file, but given no row.
    Write(tree.path() / "big.pst", std::string(10, 'p'));
    storage->folder = std::make_shared<LocalStorageItem>(tree.path());
    inbox->Go(kLocalArchives);
    Click("ArchiveImportFolder");
    ASSERT_TRUE(PanelShown("MailFolderPreview"));
    EXPECT_EQ(storage->folderTitle, "Choisir un dossier");
    EXPECT_EQ(Text("FolderPreviewSummary"), "25 fichiers EML, MSG ou MBOX · 0 indisponibles · 1 non pris en charge");
    std::vector<QString> first = Visible("FolderPreviewFile");
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first.front(), "a/m100.eml");
    EXPECT_FALSE(Shown<QAbstractButton>("FolderPreviewPrevious")->isEnabled());
    EXPECT_FALSE(Shown<QAbstractButton>("FolderPreviewImport")->isEnabled()) << "nothing is checked at first";

    Click("FolderPreviewNext");
    // The first page has ten rows too, so the count alone would be true before the page turns; the
    // first name tells the two apart.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<QString> shown = Visible("FolderPreviewFile");
        return shown.size() == 10 && shown.front() == "b/m110.eml";
    }));
    Click("FolderPreviewNext");
    ASSERT_TRUE(WaitUntil([&] { return Visible("FolderPreviewFile").size() == 5; }));
    EXPECT_FALSE(Shown<QAbstractButton>("FolderPreviewNext")->isEnabled());
    EXPECT_TRUE(Shown<QAbstractButton>("FolderPreviewPrevious")->isEnabled());

    // One switch, then every file of every page.
    Click("FolderPreviewFile");
    // The model is checked first, then the button drawn from it, whose text may follow later.
    ASSERT_TRUE(WaitUntil([&] { return Archive().FolderChoice().PreviewChecked.size() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Shown<QAbstractButton>("FolderPreviewImport")->accessibleName() == "Importer la sélection (1)"; }));
    EXPECT_EQ(Shown<QAbstractButton>("FolderPreviewAll")->accessibleName(), "Tout sélectionner");
    Click("FolderPreviewAll");
    ASSERT_TRUE(WaitUntil([&] { return Shown<QAbstractButton>("FolderPreviewAll")->accessibleName() == "Tout désélectionner"; }));
    // The file checked by hand stays checked and is not counted twice, and the files of the two
    // pages not on screen are included: 25, not the 5 shown.
    EXPECT_EQ(Archive().FolderChoice().PreviewChecked.size(), 25u);
    EXPECT_EQ(Shown<QAbstractButton>("FolderPreviewImport")->accessibleName(), "Importer la sélection (25)");
    for (QAbstractButton* row : inbox->findChildren<QAbstractButton*>("FolderPreviewFile"))
        if (row->isVisibleTo(inbox.get())) EXPECT_TRUE(row->isChecked());

    Click("FolderPreviewImport");
    // No job was running before the click either, so the cleared preview is what marks the import
    // as done.
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning() && !Archive().FolderChoice().FolderPreview; }));
    EXPECT_EQ(ReportShown(), "Ajoutés 25 · Déjà présents 0 · Invalides 0 · Plus de 64 Mio 0");
    EXPECT_EQ(StoredIds(), expected);
}

TEST_F(MailFolderImport, KindsAndSizesInTheWindowLanguage) {
    const TempDirectory tree;
    // The body alone is 1.25 million bytes; the envelope and headers push the file just past that,
    // so it rounds up to 1,3.
    Write(tree.path() / "Inbox", Envelope() + Mime("Un", "Tue, 05 Mar 2024 10:00:00 +0000", std::string(1'250'000, 'x') + "\n"));
    // Neither listed nor counted as unsupported, unlike the .pst file of the test above.
    Write(tree.path() / "Inbox.msf", "x");
    // The content is no MSG at all: the preview takes the kind from the name, whatever its case.
    // The size shows that a megabyte is 1,000,000 bytes here, as a division by 1,048,576 would
    // give 1,9.
    Write(tree.path() / "note.MSG", std::string(2'000'000, 'n'));
    Write(tree.path() / "one.eml", Mime("Deux"));
    storage->folder = std::make_shared<LocalStorageItem>(tree.path());
    inbox->Go(kLocalArchives);
    Click("ArchiveImportFolder");
    ASSERT_TRUE(PanelShown("MailFolderPreview"));
    std::vector<QString> details;
    for (QAbstractButton* row : inbox->findChildren<QAbstractButton*>("FolderPreviewFile"))
        details.push_back(row->accessibleName() + " " + row->accessibleDescription());
    EXPECT_EQ(details, (std::vector<QString>{"Inbox MBOX · 1,3 Mo", "note.MSG MSG · 2,0 Mo", "one.eml EML · 0,0 Mo"}));

    inbox->ApplyLanguage(1);
    // Polled by WaitUntil, so it empties details on each try; after a failure the vector holds the
    // last texts seen. The change of language must reach the unit and the decimal sign of rows
    // already drawn.
    const auto english = [&] {
        details.clear();
        for (QAbstractButton* row : inbox->findChildren<QAbstractButton*>("FolderPreviewFile"))
            if (row->isVisibleTo(inbox.get())) details.push_back(row->accessibleDescription());
        return details == std::vector<QString>{"MBOX · 1.3 MB", "MSG · 2.0 MB", "EML · 0.0 MB"};
    };
    EXPECT_TRUE(WaitUntil(english)) << details.front().toStdString();
    EXPECT_EQ(Text("FolderPreviewSummary"), "3 EML, MSG or MBOX files · 0 unavailable · 0 not supported");
}

TEST_F(MailFolderImport, ThunderbirdProfilesOfAFakeHomeAndTheImportOfOneProfile) {
    FakeHome home;
    const fs::path profiles = home.dir.path() / ".thunderbird";
    Write(profiles / "profiles.ini", "[Profile1]\nName=second\nIsRelative=1\nPath=Zz9.second\n\n"
                                     "[Profile0]\nName=default\nIsRelative=1\nPath=ab12.default\nDefault=1\n");
    Write(profiles / "installs.ini", "[4F96D1932A9F858E]\nDefault=ab12.default\n");
    // Folders beside the profiles that hold neither Mail nor ImapMail, so they must give no
    // choice.
    fs::create_directories(profiles / "Crash Reports/events");
    fs::create_directories(profiles / "Pending Pings");
    const fs::path local = profiles / "ab12.default/Mail/Local Folders";
    std::set<std::string> expected;
    std::string inbox3, archives;
    for (int i = 0; i < 3; ++i) {
        const std::string raw = Mime("Local " + std::to_string(i));
        // One mbox with three messages, each behind its own separator, while the expected ids
        // cover the messages without it.
        inbox3 += Envelope() + raw;
        expected.insert(Digest(raw));
    }
    const std::string kept = Mime("Archivé 2024");
    expected.insert(Digest(kept));
    Write(local / "Inbox", inbox3);
    Write(local / "Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
    // An empty mailbox: neither it nor the empty Archives below gets a row or adds to a count in
    // the summary.
    Write(local / "Drafts", "");
    Write(local / "Drafts.msf", "x");
    // A mailbox nested in an .sbd folder, to show that the walk goes down into it.
    Write(local / "Archives.sbd/2024", Envelope() + kept);
    Write(local / "Archives.sbd/2024.msf", "x");
    Write(local / "Archives", "");
    Write(local / "msgFilterRules.dat", "version=\"9\"\n");
    // This message and the one in Zz9.second are left out of expected, so the final comparison
    // fails if the import strays outside the chosen Mail folder.
    Write(profiles / "ab12.default/ImapMail/imap.example.test/INBOX", Envelope() + Mime("Imap"));
    Write(profiles / "ab12.default/ImapMail/imap.example.test/INBOX.msf", "x");
    Write(profiles / "ab12.default/prefs.js", "user_pref(\"mail.server.server1.type\", \"none\");\n");
    Write(profiles / "Zz9.second/Mail/Local Folders/Trash", Envelope() + Mime("Second"));
    // A profile that is a link, and a profile whose Mail folder is one: both left out.
    const TempDirectory elsewhere;
    // A real message behind the links, so a discovery that followed them would show an extra
    // choice.
    Write(elsewhere.path() / "p/Mail/Local Folders/Inbox", Envelope() + Mime("Ailleurs"));
    fs::create_directory_symlink(elsewhere.path() / "p", profiles / "cc.linked");
    fs::create_directories(profiles / "dd.mailLinked");
    fs::create_directory_symlink(elsewhere.path() / "p/Mail", profiles / "dd.mailLinked/Mail");

    inbox->Go(kLocalArchives);
    Click("ArchiveFindThunderbird");
    ASSERT_TRUE(PanelShown("ThunderbirdSelection"));
    // ab12.default comes first although profiles.ini names it second and 'Z' sorts before 'a' in
    // byte order.
    EXPECT_EQ(Visible("ThunderbirdChoice"),
              (std::vector<QString>{"ab12.default · Mail", "ab12.default · ImapMail", "Zz9.second · Mail"}));

    QAbstractButton* mail = nullptr;
    for (auto* choice : inbox->findChildren<QAbstractButton*>("ThunderbirdChoice"))
        if (choice->accessibleName() == "ab12.default · Mail") mail = choice;
    ASSERT_TRUE(mail);
    QTest::mouseClick(mail, Qt::LeftButton);
    ASSERT_TRUE(PanelShown("MailFolderPreview"));
    EXPECT_EQ(Visible("FolderPreviewFile"), (std::vector<QString>{"ab12.default/Mail/Local Folders/Archives.sbd/2024",
                                                                  "ab12.default/Mail/Local Folders/Inbox"}));
    EXPECT_EQ(Text("FolderPreviewSummary"), "2 fichiers EML, MSG ou MBOX · 0 indisponibles · 0 non pris en charge");
    Click("FolderPreviewAll");
    ASSERT_TRUE(WaitUntil([&] { return Shown<QAbstractButton>("FolderPreviewImport")->accessibleName() == "Importer la sélection (2)"; }));
    Click("FolderPreviewImport");
    // While several files are imported the report begins with the file number, as in "3 / 5 ·
    // Ajoutés 2", so this start and the ended job together mean the final report. The 4 are three
    // messages from Inbox and one from 2024.
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning() && ReportShown().startsWith("Ajoutés"); }));
    EXPECT_EQ(ReportShown(), "Ajoutés 4 · Déjà présents 0 · Invalides 0 · Plus de 64 Mio 0");
    EXPECT_EQ(StoredIds(), expected);

    // The profile swapped for a link after the discovery: its preview is refused.
    Click("ArchiveFindThunderbird");
    ASSERT_TRUE(PanelShown("ThunderbirdSelection"));
    // The same files stay reachable under the same path; only the link is new, so the refusal can
    // come from nothing else. A rename cannot cross file systems, so both temporary folders must
    // be on one.
    fs::rename(profiles / "Zz9.second", elsewhere.path() / "second");
    fs::create_directory_symlink(elsewhere.path() / "second", profiles / "Zz9.second");
    for (auto* choice : inbox->findChildren<QAbstractButton*>("ThunderbirdChoice"))
        if (choice->accessibleName() == "Zz9.second · Mail") mail = choice;
    QTest::mouseClick(mail, Qt::LeftButton);
    // No counters follow the sentence: the job ended while preparing the preview, before any
    // import.
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning() && ReportShown() == "Importation interrompue."; }))
        << ReportShown().toStdString();
    EXPECT_FALSE(Archive().FolderChoice().FolderPreview);
    EXPECT_TRUE(Shown("ArchiveImportFolder"));
}

TEST_F(MailFolderImport, NoProfilesFolderLeavesThePageWithTheReport) {
    FakeHome home;
    inbox->Go(kLocalArchives);
    Click("ArchiveFindThunderbird");
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning() && Shown("ArchiveImportFolder", 50); }));
    EXPECT_EQ(ReportShown(),
              "Aucun profil Thunderbird détecté. Utilisez « Importer un dossier » pour choisir une copie.");
    // No choice is offered rather than an empty list, so the import buttons stay in place.
    EXPECT_FALSE(Archive().FolderChoice().ThunderbirdChoices);
}

TEST_F(MailFolderImport, AFileChangedAfterThePreviewStopsTheImport) {
    const TempDirectory tree;
    Write(tree.path() / "a.eml", Mime("Premier"));
    Write(tree.path() / "b.eml", Mime("Second"));
    storage->folder = std::make_shared<LocalStorageItem>(tree.path());
    inbox->Go(kLocalArchives);
    Click("ArchiveImportFolder");
    ASSERT_TRUE(PanelShown("MailFolderPreview"));
    Click("FolderPreviewAll");
    ASSERT_TRUE(WaitUntil([&] { return Shown<QAbstractButton>("FolderPreviewImport")->accessibleName() == "Importer la sélection (2)"; }));
    // Changed after the preview has listed the file and before the import reads it; the appended
    // line alters both its length and its digest.
    std::ofstream(tree.path() / "b.eml", std::ios::binary | std::ios::app) << "changed\n";
    Click("FolderPreviewImport");
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning() && ReportShown().startsWith("Importation"); }));
    // Files are imported in the order listed: a.eml is stored, then b.eml stops the run. What was
    // stored before the stop is kept.
    EXPECT_EQ(ReportShown(), "Importation interrompue. Ajoutés 1 · Déjà présents 0 · Invalides 0 · Plus de 64 Mio 0");
    EXPECT_EQ(StoredIds(), std::set<std::string>{Digest(Mime("Premier"))});
}

TEST_F(MailFolderImport, DialogCancelledFolderWithoutLocalPathAndLeavingDuringTheWalk) {
    inbox->Go(kLocalArchives);
    // Cancelled: nothing happens.
    Click("ArchiveImportFolder");
    // storage->folder has not been set yet, which stands for a dialog closed without a choice.
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning(); }));
    EXPECT_FALSE(Shown<QLabel>("ArchiveReport", 100));

    // A folder the dialog lends without a local path.
    storage->folder = std::make_shared<TestItem>("Réseau", std::nullopt);
    Click("ArchiveImportFolder");
    // The refusal comes as a notice, not as a report on the page, and no job is left running.
    EXPECT_TRUE(WaitUntil([&] {
        for (const NoticeRef& notice : inbox->NoticesFeature().Notices())
            if (notice->Caption == "Importation interrompue.") return true;
        return false;
    }));
    EXPECT_FALSE(Archive().JobRunning());

    // Leaving the page during the walk: it stops, its result is dropped, the report tells at the return.
    const TempDirectory tree;
    for (int i = 0; i < 5; ++i) Write(tree.path() / (std::to_string(i) + ".eml"), Mime("x"));
    storage->folder = std::make_shared<LocalStorageItem>(tree.path());
    std::mutex lock;
    std::condition_variable changed;
    bool walking = false, release = false;
    // Holds the walk at its first entry, so the test can leave the page at a known point. It runs
    // on the walk's thread while the test's thread waits below. Waiting on the condition gives up
    // the lock, and once release is true later calls pass straight through.
    LocalMailFolderPreview::EntryProbeForTests = [&] {
        std::unique_lock hold(lock);
        walking = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
    };
    Click("ArchiveImportFolder");
    {
        std::unique_lock hold(lock);
        // The predicate also covers a walk that reached the probe before this wait began. The
        // block then frees the lock before the window is used again.
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return walking; }));
    }
    EXPECT_TRUE(Shown("ArchiveBusy"));
    // Leaves while the walk is still held, so the stop is asked for before any entry can go on.
    inbox->Go(kAbout);
    {
        // release changes under the lock, so the probe cannot miss the wake-up between its check
        // and its sleep.
        std::lock_guard hold(lock);
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning(); }));
    // The probe refers to locals of this test, so it is removed before they go, and only after the
    // job has ended, when no walk can still be calling it.
    LocalMailFolderPreview::EntryProbeForTests = nullptr;
    inbox->Go(kLocalArchives);
    // The report outlives the page change, while the prepared preview does not.
    EXPECT_EQ(ReportShown(), "Importation annulée.");
    EXPECT_FALSE(Shown("MailFolderPreview", 100));
    EXPECT_TRUE(Shown("ArchiveImportFolder"));
}

TEST_F(MailFolderImport, Screenshots) {
    const char* dir = std::getenv("TARNWICK_SHOTS");
    if (!dir) GTEST_SKIP() << "set TARNWICK_SHOTS to a folder to save them";
    FakeHome home;
    const fs::path profiles = home.dir.path() / ".thunderbird";
    Write(profiles / "ab12cd34.default-release/Mail/Local Folders/Inbox", Envelope() + Mime("Un"));
    Write(profiles / "ab12cd34.default-release/ImapMail/imap.example.test/INBOX", Envelope() + Mime("Deux"));
    Write(profiles / "zz99.travail/Mail/Local Folders/Sent", Envelope() + Mime("Trois"));
    const TempDirectory tree;
    // Sizes grow from 10 to 1,170,010 body bytes, so the rows show different values, and 14 files
    // need a second page of the preview.
    for (int i = 0; i < 14; ++i)
        Write(tree.path() / "Boîte de réception" / ("message " + std::to_string(i) + ".eml"),
              Mime("x", "Tue, 05 Mar 2024 10:00:00 +0000", std::string(static_cast<std::size_t>(i) * 90'000 + 10, 'b')));
    Write(tree.path() / "Outlook.pst", "!BDN");
    storage->folder = std::make_shared<LocalStorageItem>(tree.path());
    // Lets pending layout and drawing finish before rendering the window into an image. The folder
    // must already exist, since QImage::save creates none.
    const auto shot = [&](const std::string& name) {
        QTest::qWait(100);
        QCoreApplication::processEvents();
        QImage picture(inbox->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        inbox->render(&picture);
        picture.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    };
    inbox->Go(kLocalArchives);
    for (const ThemeVariant variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
        inbox->SetVariant(variant);
        const std::string theme = variant == ThemeVariant::Dark ? "dark" : "light";
        // Two themes, two sizes and two panels give eight pictures; theme and width in the name
        // keep them from overwriting each other.
        for (auto [width, height] : {std::pair{1360, 900}, {390, 844}}) {
            inbox->resize(width, height);
            Click("ArchiveFindThunderbird");
            ASSERT_TRUE(PanelShown("ThunderbirdSelection"));
            shot("archive-thunderbird-" + theme + "-" + std::to_string(width));
            Click("FolderChoiceCancel");
            ASSERT_TRUE(WaitUntil([&] { return Shown("ArchiveImportFolder", 50); }));
            Click("ArchiveImportFolder");
            ASSERT_TRUE(PanelShown("MailFolderPreview"));
            // One checked file, so the picture shows a ticked row and an import button that is
            // enabled.
            Click("FolderPreviewFile");
            ASSERT_TRUE(WaitUntil([&] { return Shown<QAbstractButton>("FolderPreviewImport")->accessibleName() == "Importer la sélection (1)"; }));
            shot("archive-preview-" + theme + "-" + std::to_string(width));
            Click("FolderChoiceCancel");
            // Each round has to end on the plain page, as the next one starts by clicking a button
            // found there.
            ASSERT_TRUE(WaitUntil([&] { return Shown("ArchiveImportFolder", 50); }));
        }
    }
}

}  // namespace
}  // namespace tarnwick
