// The backup page on the real window, offscreen, on encrypted profiles under the test key store, with
// the file pickers replaced: an export as the user makes it (the key confirmed before anything is
// written, a cancelled picker, an existing file refused and left as it was, the file read back by the
// sqlcipher shell under the key shown), a restore into a separate profile and the selection of the next
// start, the merge preview and the merge, and a window whose selected profile is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTest>

#include "backup/BackupFiles.h"
#include "backup/BackupPageRules.h"
#include "backup/InboxBackup.h"
#include "backup/MergePreview.h"
#include "backup/tests/BackupFixtures.h"
#include "base/Files.h"
#include "cloud/BackgroundBackups.h"
#include "cloud/BackupSchedule.h"
#include "DesktopBackup.h"
#include "Program.h"
#include "composer/InboxComposer.h"
#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "store/CatalogMigration.h"
#include "store/ConnectionPool.h"
#include "store/PortableBackup.h"
#include "support/FreshProfile.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace {

// The merge tests count the backup copies left in the temporary folder: this program gets a folder of
// its own, which the exports of the programs running beside it never reach. Set before any thread runs.
const tarnwick::TempDirectory kTemporary = [] {
    // On POSIX, fs::temp_directory_path() looks at TMPDIR first, so once it is set here the merge
    // test that counts .twkak files in the temporary folder sees only what this process left
    // there. The lambda runs during static initialisation, before main and so before any test
    // body.
    tarnwick::TempDirectory folder("Tarnwick-backup-tests-");
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    return folder;
}();

}  // namespace

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;

// Pickers that answer what the test put in, and count how often they were asked.
struct FakeFiles final : BackupFiles {
    // The answers of the save and open pickers. An empty optional stands for a picker the user
    // cancelled, so a test that sets nothing gets a cancel. The page owns this object; the tests
    // reach it through the fixture's raw pointer.
    std::optional<fs::path> save, open;
    int saves = 0, opens = 0;
    // Run while a picker is open (the page's action under way).
    std::function<void()> during;
    std::optional<fs::path> SaveTarget(const QString&, const QString& suggested, const QString& extension) override {
        // The count goes up before the hook and before the answer is returned. A test that sees
        // the count change knows only that the picker was asked, not that the page has finished,
        // which is why a wait on Busy() usually follows.
        ++saves;
        if (during) during();
        EXPECT_TRUE(suggested.startsWith("Tarnwick-") && suggested.endsWith(".twkak")) << suggested.toStdString();
        EXPECT_EQ(extension, "twkak");
        return save;
    }
    std::optional<fs::path> OpenBackup(const QString&, const QString& filterName, const QString& pattern) override {
        ++opens;
        if (during) during();
        EXPECT_EQ(filterName, "Archive chiffrée");
        EXPECT_EQ(pattern, "*.twkak");
        return open;
    }
    // The answer of the folder picker. It has neither a count nor a hook, so the tests wait for
    // what the answer changes on the page, either the notice or the folder label.
    std::optional<fs::path> folder;
    std::optional<fs::path> ChooseFolder(const QString& title) override {
        EXPECT_EQ(title, "Choisir un dossier");
        return folder;
    }
};

// Finds a widget by object name, waiting up to ms for it; the tests take a null result as "not
// shown". Absence is checked with 0 once a positive check has shown that the page is drawn, or
// with a few hundred milliseconds where something might still appear late.
template <class T = QWidget>
T* Shown(Inbox& inbox, const QString& name, int ms = 3'000) {
    return testing::ShownChild<T>(inbox, name, ms);
}

// The ASSERT leaves only this helper, not the test that called it. A missing button is recorded as
// a failure and the test runs on, so callers check the effect of the click with an assertion of
// their own.
void Click(Inbox& inbox, const QString& name) {
    auto* button = Shown<QAbstractButton>(inbox, name);
    ASSERT_TRUE(button) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Joins the labels below root, one per line. isVisibleTo(root) leaves out labels hidden somewhere
// between them and root, whether or not root itself is on screen. The text of root itself is not
// included, and a null root gives an empty string.
QString Texts(QWidget* root) {
    QString all;
    if (!root) return all;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) all += label->text() + "\n";
    return all;
}

std::string Contact(const std::string& id, const std::string& name) {
    return "INSERT INTO contacts VALUES('" + id + "','{\"Fields\":{\"FN\":\"" + name + "\",\"EMAIL\":\"" + id +
           "@example.test\"}}',0);";
}

// The one account of every seeded profile. Its address is what the sqlcipher shell must read back
// from an exported file, and a restored profile is recognised by having exactly this one account.
Profile Account() {
    Profile p;
    p.Address = "alice@example.test";
    p.Incoming = Endpoint{"localhost", 993, false, p.Address};
    p.Outgoing = Endpoint{"localhost", 465, false, p.Address};
    p.Label = "Alice";
    p.Color = "#0E7490";
    return p;
}

// The fixture for the page. A test seeds the main profile, makes any backups it needs, then calls
// Open(), acts through Click() or the page, and waits with Settled() before it looks at the
// status, the files or the profile. Clocks, pickers and the chosen folder all belong to the
// fixture and must outlive the window that uses them.
struct BackupWindow : testing::LiveWindow {
    FakeFiles* files = nullptr;
    // Where the tests' exports and picked files go. It is built from data, a member of the base
    // class, which is constructed before this initialiser runs.
    fs::path folder = data.path() / "chosen";
    // The clocks of the scheduled runs: a local afternoon before the evening slot, and a UTC time.
    std::chrono::local_seconds local = std::chrono::local_days{std::chrono::year{2027} / 3 / 10} + std::chrono::hours{15};
    // The two clocks are moved separately. The local one decides whether a slot is due; the UTC
    // one measures the pause after a failed run, as RetryAt is compared with utc plus fifteen
    // minutes. Moving only the local clock makes a slot due without letting a pause run out.
    std::chrono::sys_seconds utc = std::chrono::sys_days{std::chrono::year{2027} / 3 / 10} + std::chrono::hours{14};

    BackupWindow() { fs::create_directories(folder); }
    // The main profile with one account (no password: no mail check runs) and the SQL given.
    void Seed(const std::string& sql = {}) const {
        // The store is used directly, with no window running. ClearAll() ends each such use in
        // this fixture, before the window or the next store opens the same profile.
        AccountCache store(Profile());
        store.Save(Account(), nullptr);
        if (!sql.empty()) store.Open().Execute(sql);
        ConnectionPool::ClearAll();
    }
    // The order matters: the window is made, its pickers and clocks are replaced, Prepare() adds
    // what a derived fixture needs, and only then does Start() run. The start-up check for a due
    // backup therefore already sees the test's clocks. Each call makes a new fake, and files then
    // points to the newest one.
    Inbox& Open(std::vector<std::string> args = {}) {
        Inbox& w = Make(std::move(args));
        auto fake = std::make_unique<FakeFiles>();
        // A non-owning pointer taken before the fake moves into the page. It is valid only while
        // that page lives; a test that resets the window must go through Open() again before it
        // touches files.
        files = fake.get();
        w.Backup().files = std::move(fake);
        // The lambdas capture the fixture and read the member at each call, so a test moves the
        // page's clock just by adding to local or utc, even while the window is open.
        w.Backup().localNow = [this] { return local; };
        w.Backup().utcNow = [this] { return utc; };
        Prepare(w.Backup());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns a reference. If the start fails, the test goes on and
        // reports it.
        EXPECT_TRUE(Start(false));
        return w;
    }
    // What a test puts on the page before the window starts.
    virtual void Prepare(InboxBackup&) {}
    // The page's clocks and pickers are the fixture's.
    virtual ~BackupWindow() { Close(); }
    InboxBackup& Page() const { return inbox->Backup(); }
    // Waits up to thirty seconds for the page to be idle. It is also true at once when the action
    // has not begun, so tests first wait for a sign that it did, such as the picker count.
    bool Settled() const { return WaitUntil([this] { return !Page().Busy(); }, 30'000); }
    // A missing sentence and an empty one both read as "" here. A test that must tell that there
    // is no sentence at all asks ArchiveStatus() itself.
    std::string Status() const { return Page().ArchiveStatus().value_or(""); }
    // A backup of the main profile as it is now, under the tests' key.
    fs::path BackupNow(const std::string& name) const {
        // The export is made under testing::kShown, the same key that TypeKey() is later given, so
        // the file opens on the restore page. It holds the profile as it is at this moment;
        // changes made afterwards are what a merge can bring back.
        const fs::path file = folder / name;
        AccountCache store(Profile());
        PortableBackup::ExportFile(store, file, testing::kShown);
        ConnectionPool::ClearAll();
        return file;
    }
    void TypeKey(const std::string& key) const {
        auto* box = Shown<QLineEdit>(*inbox, "RestoreKey");
        ASSERT_TRUE(box);
        // The text is set directly, not typed key by key. As in Click(), a missing box ends only
        // this helper, and the caller's next check has to notice it.
        box->setText(QString::fromStdString(key));
    }
    // The names are sorted because directory_iterator promises no order. The comparison is by
    // bytes, so capitals come first: "Tarnwick-new.twkak" stands before "notes.twkak" in the
    // expected lists. Comparing the whole list also shows that no temporary file stayed behind.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Three rounds of saving under one key: cancelled, refused, written. The picker count (1, 2, 3)
// tells the rounds apart, and the key must stay the same until the third succeeds, since the user
// has already written it down.
TEST(BackupPage, TheKeyIsConfirmedBeforeTheFileIsWrittenAndAnExistingFileIsNeverTouched) {
    BackupWindow window;
    window.Seed();
    Inbox& inbox = window.Open();
    inbox.Go(kBackup);
    ASSERT_TRUE(Shown(inbox, "BackupPage"));
    ASSERT_TRUE(Shown(inbox, "SchedulePanel")) << "the automatic backups' place under the button";
    Click(inbox, "CreateBackup");
    auto* key = Shown<QPlainTextEdit>(inbox, "ArchiveKey");
    ASSERT_TRUE(key);
    const QString shown = key->toPlainText();
    EXPECT_EQ(shown.size(), 71);
    EXPECT_TRUE(key->isReadOnly());
    EXPECT_EQ(window.Page().ArchiveKey().value_or(""), shown.toStdString());
    auto* kept = Shown<QCheckBox>(inbox, "KeptKey");
    auto* save = Shown<QAbstractButton>(inbox, "SaveBackup");
    ASSERT_TRUE(kept && save);
    EXPECT_FALSE(save->isEnabled());
    // Each click toggles the box, so the three clicks go ticked, clear, ticked. The last one
    // leaves the button enabled, ready for the first save.
    kept->click();
    EXPECT_TRUE(save->isEnabled());
    kept->click();
    EXPECT_FALSE(save->isEnabled()) << "clearing the tick disables the button again";
    kept->click();
    // The same pointer means the widget was not rebuilt. The mouse click that follows uses save
    // from before, which would dangle if the tick redrew the form.
    EXPECT_EQ(Shown<QAbstractButton>(inbox, "SaveBackup"), save) << "no redraw: the same button";

    // A cancelled picker: the key stays, nothing is written.
    QTest::mouseClick(save, Qt::LeftButton);
    // files->save is still empty, so this picker answers like a cancel. Waiting for the count
    // first is needed because Settled() alone could return before the click has been handled.
    ASSERT_TRUE(WaitUntil([&] { return window.files->saves == 1; }));
    ASSERT_TRUE(window.Settled());
    EXPECT_EQ(window.Page().ArchiveKey().value_or(""), shown.toStdString());
    EXPECT_TRUE(window.Files().empty());

    // A file the user picked by mistake is refused and left as it was; the key stays for another try.
    const fs::path existing = window.folder / "notes.twkak";
    WriteAllText(existing, "do not lose this");
    window.files->save = existing;
    // The box has to be ticked again for every try. One click toggles it, so this enables the
    // button only because the form came back with an empty box after the cancelled save.
    Shown<QCheckBox>(inbox, "KeptKey")->click();
    Click(inbox, "SaveBackup");
    ASSERT_TRUE(WaitUntil([&] { return window.files->saves == 2; }));
    ASSERT_TRUE(window.Settled());
    EXPECT_EQ(window.Status(), "Sauvegarde impossible. Choisissez un nouveau fichier et vérifiez l’espace disponible.");
    EXPECT_EQ(ReadAllText(existing), "do not lose this");
    EXPECT_EQ(window.Files(), std::vector<std::string>{"notes.twkak"}) << "no partial file left beside it";
    EXPECT_EQ(window.Page().ArchiveKey().value_or(""), shown.toStdString());
    EXPECT_TRUE(Texts(Shown(inbox, "BackupPage")).contains("Sauvegarde impossible."));

    // A new file: written, verified, read back by the shell under the key shown; the key goes.
    const fs::path target = window.folder / "Tarnwick-new.twkak";
    window.files->save = target;
    Shown<QCheckBox>(inbox, "KeptKey")->click();
    Click(inbox, "SaveBackup");
    ASSERT_TRUE(WaitUntil([&] { return window.files->saves == 3; }));
    ASSERT_TRUE(window.Settled());
    EXPECT_EQ(window.Status(), "Sauvegarde terminée");
    EXPECT_FALSE(window.Page().ArchiveKey());
    ASSERT_TRUE(Shown(inbox, "CreateBackup"));
    EXPECT_FALSE(Shown(inbox, "ArchiveKey", 0));
    EXPECT_EQ(window.Files(), (std::vector<std::string>{"Tarnwick-new.twkak", "notes.twkak"}));
    // Password() turns the key as shown to the user into the text the engine takes. The result is
    // kept in a named variable because view() refers to it. Reading the file with the shell proves
    // that the key on screen is enough to open it, without the page's own restore code.
    const KeyText engine = PortableBackup::Password(shown.toStdString());
    EXPECT_EQ(testing::Shell(target, std::string(engine.view()), "SELECT address FROM accounts;"),
              "alice@example.test\n");

    // "Annuler" and the segment take a new key and the last sentence away again.
    Click(inbox, "CreateBackup");
    ASSERT_TRUE(Shown(inbox, "ArchiveKey"));
    Click(inbox, "CancelBackup");
    ASSERT_TRUE(Shown(inbox, "CreateBackup"));
    EXPECT_FALSE(window.Page().ArchiveKey());
    EXPECT_FALSE(window.Page().ArchiveStatus()) << "the form starts over";
    Click(inbox, "CreateBackup");
    ASSERT_TRUE(Shown(inbox, "ArchiveKey"));
    // Segment1 is the restore side of the page and Segment0 the export side. Changing sides while
    // a key is shown throws the key away, so coming back shows the button and not the old key.
    Click(inbox, "Segment1");
    ASSERT_TRUE(Shown(inbox, "ChooseArchive"));
    EXPECT_FALSE(window.Page().ArchiveKey());
    Click(inbox, "Segment0");
    ASSERT_TRUE(Shown(inbox, "CreateBackup")) << "a new key is needed for the next backup";
}

// Both files are made before the window opens. Three failing attempts must leave no profile, the
// fourth makes one, and a second window on the same main folder then shows that the selection
// takes effect only at a start.
TEST(BackupPage, ARestoreBecomesASeparateProfileThatTheNextStartOpens) {
    BackupWindow window;
    window.Seed(Contact("nina", "Nina"));
    const fs::path backup = window.BackupNow("full.twkak");
    const fs::path damaged = window.folder / "damaged.twkak";
    std::string bytes = ReadAllText(backup);
    // XOR with a mask that is not zero always changes the byte (0x00 becomes 0x5A, for example),
    // so the file is certain to differ from the good one while its length stays the same.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
    WriteAllText(damaged, bytes);
    std::string id;
    {
        Inbox& inbox = window.Open();
        inbox.Go(kBackup);
        Click(inbox, "Segment1");
        ASSERT_TRUE(Shown(inbox, "SmartMerge"));
        EXPECT_FALSE(Shown(inbox, "SeparateProfileHint", 0)) << "smart merge is on by default";
        auto* box = Shown<QLineEdit>(inbox, "RestoreKey");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->echoMode(), QLineEdit::Password);
        EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), 0x25CF);
        // With smart merge on, a chosen file would lead to the merge preview. Switching it off
        // sends the file to a separate profile, which is the path the rest of this test follows.
        Click(inbox, "SmartMerge");
        ASSERT_TRUE(Shown(inbox, "SeparateProfileHint"));
        EXPECT_FALSE(window.Page().SmartMerge());
        EXPECT_FALSE(Shown(inbox, "ReturnToMain", 0)) << "the main profile is in use and nothing is selected";

        // A wrong key, a damaged file and an empty key box all end with the restore sentence.
        struct Attempt {
            std::string key;
            fs::path file;
        };
        // Only the first eight characters are replaced, so the wrong key keeps the length and
        // layout of a real one. It fails as a key that does not open the file, not as a malformed
        // entry.
        const std::string wrong = "FFFFFFFF" + testing::kShown.substr(8);
        for (const Attempt& attempt : {Attempt{wrong, backup}, Attempt{testing::kShown, damaged}, Attempt{"", backup}}) {
            window.TypeKey(attempt.key);
            window.files->open = attempt.file;
            // All three attempts end with the same sentence, so the sentence alone could be left
            // over from the one before. The count taken here shows that this attempt really
            // reached the picker, which happens even with an empty key box.
            const int opens = window.files->opens;
            Click(inbox, "ChooseArchive");
            ASSERT_TRUE(WaitUntil([&] { return window.files->opens == opens + 1; }));
            ASSERT_TRUE(window.Settled());
            EXPECT_EQ(window.Status(), "Restauration impossible. Vérifiez la clé, le fichier et l’espace disponible.")
                << attempt.key << " " << attempt.file;
        }
        EXPECT_TRUE(PortableBackup::Profiles(window.Profile()).empty());

        window.TypeKey(testing::kShown);
        Click(inbox, "ChooseArchive");
        // Three failed attempts each opened the picker once, so the successful one is the fourth.
        ASSERT_TRUE(WaitUntil([&] { return window.files->opens == 4; }));
        ASSERT_TRUE(window.Settled());
        EXPECT_EQ(window.Status(), "Profil prêt. Quittez complètement Tarnwick puis relancez-le.");
        const auto profiles = PortableBackup::Profiles(window.Profile());
        ASSERT_EQ(profiles.size(), 1u);
        id = profiles.front().Id;
        // The selection is a small file in the main profile's folder that holds the id of the
        // profile to open next. Restoring writes it, but the running window goes on with the
        // profile it has.
        EXPECT_EQ(ReadAllText(window.Profile() / "active-profile"), id);
        auto* restored = Shown<QAbstractButton>(inbox, "RestoredProfile");
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->property("profile").toString().toStdString(), id);
        EXPECT_EQ(restored->accessibleName().toStdString(),
                  BackupPageRules::RestoredLabel(profiles.front(), 0));
        EXPECT_TRUE(restored->accessibleName().endsWith(" · " + QString::fromStdString(id.substr(0, 6))));
        EXPECT_TRUE(Shown(inbox, "ReturnToMain"));
        EXPECT_EQ(inbox.ProfileDirectory(), window.Profile()) << "the running window keeps its profile";
    }
    // The first window must be gone before the next Open(), which stands for a fresh start of the
    // program. The fixture itself stays, and with it the folders, the restored profile and the
    // selection file.
    window.inbox.reset();
    ConnectionPool::ClearAll();
    {
        Inbox& inbox = window.Open();
        // window.Profile() is still the main folder. The window has followed the id in the
        // selection file to the restored profile, so the two directories differ from here on.
        EXPECT_EQ(inbox.ProfileDirectory(), PortableBackup::Restored(window.Profile(), id));
        ASSERT_EQ(inbox.Accounts().size(), 1u);
        inbox.Go(kBackup);
        Click(inbox, "ReturnToMain");
        ASSERT_TRUE(WaitUntil([&] { return window.Status() == "Profil prêt. Quittez complètement Tarnwick puis relancez-le."; }));
        // Returning to the main profile empties the selection file and does not delete it. An
        // empty file selects nothing, so the next start opens the main profile.
        EXPECT_EQ(ReadAllText(window.Profile() / "active-profile"), "");
        EXPECT_TRUE(Shown(inbox, "ReturnToMain")) << "an empty selection file still offers the way back";
    }
}

// Adds the steps the merge tests share. ContactsOnlyInBackup() must run before the window opens,
// and Preview() after it, since Preview() works on the running page.
struct MergeWindow : BackupWindow {
    // The preview of a backup with the key typed, on the restore segment with smart merge on.
    void Preview(const fs::path& backup) {
        Inbox& w = *inbox;
        w.Go(kBackup);
        // The segment is clicked only when the page is not already on the restore side. A second
        // Preview() in the same test finds it there, as after a finished merge.
        if (!Page().RestoreMode()) Click(w, "Segment1");
        TypeKey(testing::kShown);
        files->open = backup;
        const int opens = files->opens;
        Click(w, "ChooseArchive");
        ASSERT_TRUE(WaitUntil([&] { return files->opens == opens + 1; }));
        ASSERT_TRUE(Settled());
    }
    // A backup holding the profile's contacts, which the profile then loses: what a merge brings back.
    fs::path ContactsOnlyInBackup() const {
        // The backup is written first and the contacts deleted afterwards. The other way round the
        // file would hold no contacts, and the preview would have nothing to add.
        const fs::path backup = BackupNow("merge.twkak");
        AccountCache store(Profile());
        store.Open().Execute("DELETE FROM contacts");
        ConnectionPool::ClearAll();
        return backup;
    }
    // The numbers of the preview from top to bottom. The fourth is the contacts row, the same as
    // index 3 of BackupPageRules::MergeRows(). Without a panel the list is empty, so a comparison
    // fails plainly.
    std::vector<std::string> Values() const {
        std::vector<std::string> values;
        if (QWidget* panel = Shown(*inbox, "MergePanel"))
            for (auto* label : panel->findChildren<QLabel*>("MergeValue")) values.push_back(label->text().toStdString());
        return values;
    }
};

TEST(MergePanel, MergesWhatTheBackupAddsAndTheWindowShowsItWithoutARestart) {
    MergeWindow window;
    window.Seed(Contact("nina", "Nina") + Contact("omar", "Omar"));
    const fs::path backup = window.ContactsOnlyInBackup();
    Inbox& inbox = window.Open();
    window.Preview(backup);
    ASSERT_TRUE(Shown(inbox, "MergePanel")) << window.Status();
    // Only the two deleted contacts differ between backup and profile: both are new to the
    // profile, none completes an existing one, and every other row stays 0.
    EXPECT_EQ(window.Values(), (std::vector<std::string>{"0", "0", "0", "+2 · 0 enrichis", "0", "0", "0"}));
    EXPECT_FALSE(Shown(inbox, "KeptLine", 0)) << "nothing was deleted here";
    EXPECT_TRUE(Shown(inbox, "ApplyMerge"));
    EXPECT_FALSE(Shown(inbox, "BackupSegment", 0)) << "the panel takes the form's place";
    const std::size_t before = PortableBackup::Profiles(window.Profile()).size();

    Click(inbox, "ApplyMerge");
    // A short merge may start and end between two looks at Busy(). If the wait never catches it
    // running, a status sentence counts as proof that it took place.
    ASSERT_TRUE(WaitUntil([&] { return window.Page().Busy(); }, 2'000) || !window.Status().empty());
    ASSERT_TRUE(window.Settled());
    EXPECT_EQ(window.Status(), "Fusion terminée");
    EXPECT_FALSE(window.Page().MergeView());
    EXPECT_TRUE(Texts(Shown(inbox, "BackupPage")).contains("Fusion terminée"));
    // People who stand for an account are left out. What remains is the entry "Moi" and the two
    // merged contacts, hence the wait for three names before the list is compared.
    const auto localNames = [&inbox] {
        std::vector<std::string> names;
        for (const Person& person : inbox.Contacts().People())
            if (!person.Account) names.push_back(person.Name);
        return names;
    };
    ASSERT_TRUE(WaitUntil([&] { return localNames().size() == 3; }));
    EXPECT_EQ(localNames(), (std::vector<std::string>{"Moi", "Nina", "Omar"}));
    // The merge first saves the profile as it was, and that copy counts as one more restorable
    // profile. The page's list must show the same number of entries as the store reports.
    EXPECT_EQ(PortableBackup::Profiles(window.Profile()).size(), before + 1) << "the copy made before the merge";
    QWidget* list = Shown(inbox, "BackupProfiles");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->findChildren<QAbstractButton*>("RestoredProfile").size(), static_cast<qsizetype>(before + 1));

    // The same backup again: nothing left to add, only "Annuler".
    window.Preview(backup);
    ASSERT_TRUE(Shown(inbox, "MergePanel"));
    // After the first merge the profile already has everything in the backup. A merge that adds
    // nothing offers no button, so repeating it cannot pile up copies.
    EXPECT_FALSE(Shown(inbox, "ApplyMerge", 0));
    Click(inbox, "CancelMerge");
    ASSERT_TRUE(Shown(inbox, "ChooseArchive"));
    EXPECT_FALSE(window.Page().MergeView());
}

TEST(MergePanel, AProfileChangedAfterThePreviewMergesNothingAndAPreviewForTheLeftPageIsDisposed) {
    MergeWindow window;
    window.Seed(Contact("nina", "Nina"));
    const fs::path backup = window.ContactsOnlyInBackup();
    Inbox& inbox = window.Open();
    window.Preview(backup);
    ASSERT_TRUE(Shown(inbox, "ApplyMerge")) << window.Status();
    // A write through the window's own store after the preview was made. The preference has
    // nothing to do with contacts: any change to the profile's content makes the preview out of
    // date, and applying it must stop with the sentence below.
    inbox.Store()->Open().Execute("INSERT OR REPLACE INTO preferences(name,value) VALUES('compact',1)");
    Click(inbox, "ApplyMerge");
    ASSERT_TRUE(WaitUntil([&] { return window.Status() == "Le profil a changé. Relancez l’aperçu."; }, 30'000))
        << window.Status();
    ASSERT_TRUE(window.Settled());
    EXPECT_FALSE(Shown(inbox, "MergePanel", 0));
    EXPECT_FALSE(window.Page().MergeView());
    // The contacts were deleted before the window opened, so zero means that the refused merge
    // wrote nothing, not even part of its work.
    EXPECT_EQ(inbox.Store()->Open().ScalarInt("SELECT count(*) FROM contacts").value_or(-1), 0);

    // The user leaves while the preview is made: it is dropped with its copy, and nothing shows later.
    const auto copies = [] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) n += entry.path().extension() == ".twkak";
        return n;
    };
    // Taken while no preview is open. Counting against this number, and not against zero, lets the
    // test ignore copies that earlier tests in this process may have left.
    const std::size_t before = copies();
    window.files->open = backup;
    const int opens = window.files->opens;
    // Called directly and not by a click, so that both requests arrive with no event processing
    // between them. The first opens the picker inside the call and leaves the page busy; the
    // second finds it busy and returns without asking again.
    window.Page().ArchiveAction(true, testing::kShown);
    window.Page().ArchiveAction(true, testing::kShown);
    EXPECT_EQ(window.files->opens, opens + 1) << "a second request while one runs does nothing";
    inbox.Go(kList);
    ASSERT_TRUE(window.Settled());
    // Runs the event loop a little longer, so that a result delivered late would still arrive and
    // be seen by the checks below.
    QTest::qWait(50);
    EXPECT_FALSE(window.Page().MergeView());
    EXPECT_EQ(copies(), before);
    inbox.Go(kBackup);
    EXPECT_FALSE(Shown(inbox, "MergePanel", 300));
}

TEST(BackupPage, TheMigrationCopyComesBackAsASeparateProfileUnlessAMigrationRuns) {
    BackupWindow window;
    {
        // A plaintext profile of one account, which the store encrypts on its first open and whose
        // plain copy it leaves beside the database.
        TempDirectory source("Tarnwick-plain-");
        AccountCache made(testing::FreshProfileDatabase(source.path()));
        made.Save(Account(), nullptr);
        // The key is copied out because the shell needs it to read the encrypted source, and the
        // source's description is all the test has to find it.
        const std::string key(made.Description().Key.view());
        const fs::path plain = window.Profile() / "accounts.sqlite3";
        fs::create_directories(window.Profile());
        // sqlcipher_export() copies tables and data but not user_version, so the schema version is
        // read here and set on the plain copy by hand. Otherwise the store would take the copy for
        // another schema version. The shell's answer ends with a newline, which SQL treats as
        // white space.
        const std::string version = testing::Shell(made.Description().DataSource, key, "PRAGMA user_version;");
        testing::Shell(made.Description().DataSource, key,
                       "ATTACH DATABASE '" + plain.string() + "' AS plain KEY '';SELECT sqlcipher_export('plain');"
                       "PRAGMA plain.user_version=" + version + ";DETACH DATABASE plain;");
        ConnectionPool::ClearAll();
        // Creating this store on the plain database is the step that runs the migration. The
        // assertion after the block depends on it, as does the button the page shows.
        AccountCache migrated(window.Profile());
        ConnectionPool::ClearAll();
    }
    ASSERT_TRUE(PortableBackup::HasMigrationCopy(window.Profile()));
    Inbox& inbox = window.Open();
    inbox.Go(kBackup);
    Click(inbox, "Segment1");
    ASSERT_TRUE(Shown(inbox, "RecoverMigration"));
    {
        // Takes the lock file that a migration of this database would hold, until the end of the
        // block. The first click therefore fails and leaves no profile; the same click succeeds
        // once the lock is released.
        FileLock migration(window.Profile() / (std::string("accounts.sqlite3") + CatalogMigration::kLockSuffix));
        Click(inbox, "RecoverMigration");
        // This action uses no file picker, so there is no count to wait for. The first sentence on
        // the page is the sign that it ran.
        ASSERT_TRUE(WaitUntil([&] { return !window.Status().empty(); }, 30'000));
        ASSERT_TRUE(window.Settled());
        EXPECT_EQ(window.Status(), "Restauration impossible. Vérifiez la clé, le fichier et l’espace disponible.");
        EXPECT_TRUE(PortableBackup::Profiles(window.Profile()).empty());
    }
    Click(inbox, "RecoverMigration");
    // The failure sentence of the first click may still be on the page, so waiting for any
    // sentence would prove nothing. The test waits for this exact one.
    ASSERT_TRUE(WaitUntil([&] { return window.Status() == "Profil prêt. Quittez complètement Tarnwick puis relancez-le."; },
                          30'000))
        << window.Status();
    ASSERT_TRUE(window.Settled());
    const auto profiles = PortableBackup::Profiles(window.Profile());
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(ReadAllText(window.Profile() / "active-profile"), profiles.front().Id);
    EXPECT_TRUE(Shown(inbox, "RestoredProfile"));
}

TEST(BackupPage, AMissingSelectedProfileOpensTheRestorePageWithoutAStore) {
    BackupWindow window;
    window.Seed();
    const fs::path backup = window.BackupNow("full.twkak");
    // The store's migration copy beside the main profile, which this start never offers.
    WriteAllText(window.Profile() / "accounts.sqlite3.migration-v1", "copy");
    // An id of the usual length that belongs to no profile. The selection is therefore well
    // formed, and what fails is finding the folder it names.
    WriteAllText(window.Profile() / "active-profile", std::string(32, 'a'));
    // Made and shown directly, not through Open(), which expects Start() to succeed. Only the
    // pickers are replaced here; the page keeps its own clocks, which this test does not need.
    Inbox& inbox = window.Make();
    auto fake = std::make_unique<FakeFiles>();
    window.files = fake.get();
    inbox.Backup().files = std::move(fake);
    inbox.show();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kBackup; }));
    EXPECT_TRUE(inbox.ProfileUnreadable());
    EXPECT_TRUE(window.Page().RestoreMode());
    EXPECT_FALSE(inbox.Store());
    ASSERT_TRUE(Shown(inbox, "SeparateProfileHint"));
    EXPECT_TRUE(Shown(inbox, "ReturnToMain"));
    EXPECT_TRUE(Shown(inbox, "ChooseArchive"));
    EXPECT_FALSE(Shown(inbox, "BackupSegment", 0));
    EXPECT_FALSE(Shown(inbox, "SmartMerge", 0));
    EXPECT_FALSE(Shown(inbox, "RecoverMigration", 0));

    // Without a store a restore always makes a separate profile.
    window.TypeKey(testing::kShown);
    window.files->open = backup;
    Click(inbox, "ChooseArchive");
    ASSERT_TRUE(WaitUntil([&] { return window.files->opens == 1; }));
    ASSERT_TRUE(window.Settled());
    EXPECT_EQ(window.Status(), "Profil prêt. Quittez complètement Tarnwick puis relancez-le.");
    EXPECT_FALSE(window.Page().MergeView());
    // The new profile takes the place of the missing one in the selection file, so the next start
    // no longer asks for the id that could not be found.
    ASSERT_EQ(PortableBackup::Profiles(window.Profile()).size(), 1u);
    EXPECT_EQ(ReadAllText(window.Profile() / "active-profile"), PortableBackup::Profiles(window.Profile()).front().Id);
}

TEST(BackupPageRules, RestoredProfilesNewestFirstWithTheirTimeAndId) {
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
    // 2026-05-04 10:30 at UTC+2, and the same instant as a later one written elsewhere.
    const PortableBackup::RestoredProfile older{a, {1777883400, 120}}, newer{b, {1777887000, 120}}, tie{c, {1777887000, 0}};
    // newer and tie lie at the same instant, 1777887000, and tie comes first in the input. It
    // comes second in the result, so the order of equal times does not depend on the order in
    // which profiles were found.
    const auto ordered = BackupPageRules::Newest({older, tie, newer});
    EXPECT_EQ(ordered, (std::vector<PortableBackup::RestoredProfile>{newer, tie, older}));
    // 1777883400 is 08:30 UTC on 4 May 2026, and the stored offset of 120 minutes makes it 10:30.
    // The label uses the offset kept with the profile, so it reads the same on a machine in
    // another time zone. Language 0 gives the French form, 1 the English one, and both end with
    // the first six characters of the id.
    EXPECT_EQ(BackupPageRules::RestoredLabel(older, 0), "Profil restauré · 04.05.26 10:30 · aaaaaa");
    EXPECT_EQ(BackupPageRules::RestoredLabel(older, 1), "Restored profile · 04/05/2026, 10:30 · aaaaaa");
}

TEST(MergePanelRules, KeptLinesShowOnlyWhatWasLeftOut) {
    struct Case {
        MergeSummary summary;
        std::vector<std::string> lines;
    };
    const std::string kept = "Pour les récupérer, restaurez la sauvegarde dans un profil séparé.";
    MergeSummary contacts, events, all;
    contacts.RemovedContacts = 2;
    events.RemovedEvents = 1;
    all.RemovedDrafts = 3;
    all.AmbiguousCalendars = 1;
    all.RemovedContacts = 1;
    // A counter at zero gives no line, so an empty summary gives an empty list. Contacts and
    // events share one line, which appears when either is above zero and then names both: two
    // contacts and no event give "2 contact(s), 0 événement(s)". The order is fixed: drafts,
    // calendars, deletions.
    for (const Case& c : std::vector<Case>{
             {{}, {}},
             {contacts, {"Suppressions conservées · 2 contact(s), 0 événement(s). " + kept}},
             {events, {"Suppressions conservées · 0 contact(s), 1 événement(s). " + kept}},
             {all,
              {"Brouillons déjà retirés de cet appareil · 3. " + kept,
               "Agendas de même nom ignorés avec leurs événements · 1. " + kept,
               "Suppressions conservées · 1 contact(s), 0 événement(s). " + kept}}})
        EXPECT_EQ(BackupPageRules::KeptLines(c.summary, 0), c.lines);
    MergeSummary s;
    s.Contacts = 1200;
    s.Enriched = 3;
    // The row keeps the number as plain digits, 1200 with no separator, also in English. New and
    // completed contacts are counted apart in the same cell.
    EXPECT_EQ(BackupPageRules::MergeRows(s, 1)[3], (BackupPageRules::Row{"Contacts", "+1200 · 3 enriched"}));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The automatic backups on the same window, its clocks held by the test, the agent written by the
// desktop's unit writer into a folder of the test with systemctl replaced.
struct ScheduleWindow : BackupWindow {
    fs::path units = data.path() / "units";
    // The arguments of each systemctl call, in order. The replacement returns 0, which stands for
    // success, so no real user unit is touched.
    std::vector<std::vector<std::string>> systemctl;
    // Set by the test to make the agent's refresh throw. It is atomic because a refresh may still
    // be running in the background when the test changes it.
    std::atomic<bool> agentDown = false;

    ScheduleWindow() {
        // The configurator is set for the whole process and captures this fixture. It must be in
        // place before the window starts, since the start already refreshes the agent, and it must
        // be taken away again before the fixture goes.
        BackgroundBackups::SetConfigurator(Program::BackupAgentHook([this] {
            return DesktopBackup(units, [this](const std::string&, const std::vector<std::string>& arguments) {
                systemctl.push_back(arguments);
                return 0;
            });
        }));
    }
    // A refresh still writing the agent reaches units and systemctl: the window and its work end first.
    ~ScheduleWindow() override {
        // The base destructor closes the window too, but only after units, systemctl and agentDown
        // are destroyed. Closing here ends the background work while they still exist; only then
        // is the configurator cleared.
        Close();
        BackgroundBackups::SetConfigurator({});
    }
    void Prepare(InboxBackup& page) override {
        // The test root is no agent root of its own: the refresh goes to its active profile directly.
        page.refreshAgent = [this](const fs::path& root) {
            // Stands for a system where the agent cannot be set up. The page must report this once
            // and run the backups itself while the window is open.
            if (agentDown) throw IOException("systemctl");
            BackgroundBackups::Refresh(false, PortableBackup::ActiveDirectory(root));
        };
    }
    Inbox& OpenScheduled() { return Open(); }
    fs::path Backups() const { return Profile() / "Backups"; }
    std::optional<BackupSchedule::Plan> Plan() const { return BackupSchedule::Read(Profile()); }
    std::string Timer() const {
        // A missing unit file reads as an empty string, so "the agent was removed" is checked with
        // empty(). The error code overload makes a missing folder count as missing too, instead of
        // throwing.
        std::error_code ec;
        return fs::exists(units / "ch.tarnwick.backup.timer", ec) ? ReadAllText(units / "ch.tarnwick.backup.timer")
                                                                  : std::string();
    }
    std::string Service() const {
        std::error_code ec;
        return fs::exists(units / "ch.tarnwick.backup.service", ec)
                   ? ReadAllText(units / "ch.tarnwick.backup.service")
                   : std::string();
    }
    // Counts notices whose text is exactly this one. Equal notices are shown as one, so the useful
    // answers are 0 and 1, and a test calls ClearNotices() before it asks whether a text came up
    // again.
    int Caption(const std::string& text) const {
        const auto all = Captions();
        return static_cast<int>(std::count(all.begin(), all.end(), text));
    }
    // One timer tick, awaited.
    bool Tick() const {
        // Fires the timer's signal directly, so the page's handler has run when this line ends and
        // no real interval has to pass. If the handler starts no check, the wait is over at once:
        // a true result means "nothing running", not "a copy was written". Callers count the
        // copies.
        QMetaObject::invokeMethod(&inbox->backupTick, "timeout", Qt::DirectConnection);
        return WaitUntil([this] { return !Page().Schedule().CheckRunning; }, 30'000);
    }
    // Adding the comparison counts one for each .twkak file. The directory must exist, as the
    // iterator throws otherwise; the failure test puts the folder back before it counts.
    std::size_t CopiesIn(const fs::path& directory) const {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(directory)) n += entry.path().extension() == ".twkak";
        return n;
    }
};

QComboBox* Combo(Inbox& inbox, const QString& name) { return Shown<QComboBox>(inbox, name); }

TEST(ScheduleSection, TheFormSavesAPlanTheSummaryAndTheAgentFollowAndDisablingRemovesBoth) {
    ScheduleWindow window;
    window.Seed();
    Inbox& inbox = window.OpenScheduled();
    inbox.Go(kBackup);
    ASSERT_TRUE(Shown(inbox, "SchedulePanel"));
    EXPECT_TRUE(Texts(Shown(inbox, "SchedulePanel")).contains("Sauvegardes automatiques"));
    EXPECT_FALSE(Shown(inbox, "DisableSchedule", 0));

    Click(inbox, "EditSchedule");
    ASSERT_TRUE(Shown(inbox, "ScheduleForm"));
    EXPECT_EQ(Combo(inbox, "ScheduleFrequency")->currentIndex(), 0);
    EXPECT_FALSE(Shown(inbox, "ScheduleWeekday", 0));
    EXPECT_EQ(Combo(inbox, "ScheduleHour")->currentText(), "20:00");
    EXPECT_EQ(Combo(inbox, "ScheduleKeep")->currentText(), "7 copies");
    EXPECT_EQ(Combo(inbox, "ScheduleKeep")->count(), 4);
    EXPECT_EQ(Shown<QLabel>(inbox, "ScheduleFolder")->text().toStdString(), window.Backups().string());
    // The key of the form comes from the same place as the key of a single export. It is kept here
    // to show that the plan saves the very key the user saw.
    const std::string firstKey = window.Page().ArchiveKey().value_or("");
    EXPECT_EQ(firstKey.size(), 71u);
    // Weekly shows the weekday list at once, Monday chosen, days in the window's culture from Sunday.
    Combo(inbox, "ScheduleFrequency")->setCurrentIndex(1);
    ASSERT_TRUE(Shown(inbox, "ScheduleWeekday"));
    // The list begins with Sunday at index 0, so Monday is 1 and Friday 5. The same numbers are
    // stored in the plan and turned into the day names of the timer.
    EXPECT_EQ(Combo(inbox, "ScheduleWeekday")->currentIndex(), 1);
    EXPECT_EQ(Combo(inbox, "ScheduleWeekday")->itemText(0), "dimanche");
    EXPECT_EQ(Combo(inbox, "ScheduleWeekday")->currentText(), "lundi");
    Combo(inbox, "ScheduleFrequency")->setCurrentIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return !Shown(inbox, "ScheduleWeekday", 0); }));

    auto* save = Shown<QAbstractButton>(inbox, "SaveBackup");
    // The caption may be the button's own text or a label inside it. Texts() sees only the labels,
    // so both places are tried.
    EXPECT_TRUE(Texts(save).contains("Activer sur cet appareil") || save->text() == "Activer sur cet appareil");
    EXPECT_FALSE(save->isEnabled());
    Shown<QCheckBox>(inbox, "KeptKey")->click();
    ASSERT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !window.Page().ScheduleFormOpen(); }));
    const auto plan = window.Plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->Key, firstKey);
    EXPECT_EQ(plan->Schedule.Hour, 20);
    EXPECT_EQ(plan->Schedule.Keep, 7);
    EXPECT_FALSE(plan->Schedule.Weekday);
    EXPECT_EQ(plan->Schedule.Folder, window.Backups().string());
    EXPECT_TRUE(fs::is_directory(window.Backups())) << "the default folder is made on save";
    EXPECT_FALSE(window.Page().ArchiveKey());
    ASSERT_TRUE(Shown(inbox, "ScheduleSummary"));
    EXPECT_TRUE(Texts(Shown(inbox, "ScheduleSummary")).contains("Tous les jours · 20:00 · 7 copies"));
    // The plan is saved first and the agent written afterwards, in its own time. The form being
    // closed does not mean that the timer file is there yet, hence the separate wait.
    ASSERT_TRUE(WaitUntil([&] { return window.Timer().find("OnCalendar=*-*-* 20:00:00") != std::string::npos; }))
        << window.Timer();
    EXPECT_NE(window.Service().find("\"--scheduled-backup\""), std::string::npos) << window.Service();

    // "Modifier" always shows a new key; "Annuler" keeps the saved schedule and its key.
    Click(inbox, "EditSchedule");
    ASSERT_TRUE(Shown(inbox, "ScheduleForm"));
    // If there were no key at all, value_or(firstKey) would return the old one and the check would
    // fail. The line therefore asks for a key that exists and is new.
    EXPECT_NE(window.Page().ArchiveKey().value_or(firstKey), firstKey);
    Combo(inbox, "ScheduleHour")->setCurrentIndex(7);
    Click(inbox, "CancelBackup");
    ASSERT_TRUE(WaitUntil([&] { return !window.Page().ScheduleFormOpen(); }));
    // Compares the whole plan, key included. The hour changed in the form and the new key it
    // showed must both be gone after the cancel.
    EXPECT_EQ(window.Plan(), plan);

    // A weekly schedule: the agent names the day and the hour.
    Click(inbox, "EditSchedule");
    Combo(inbox, "ScheduleFrequency")->setCurrentIndex(1);
    ASSERT_TRUE(Shown(inbox, "ScheduleWeekday"));
    // Friday, then 07:00, then the last of the four choices, 30 copies. These give "Fri *-*-*
    // 07:00:00" in the timer, while the number of copies goes only into the plan.
    Combo(inbox, "ScheduleWeekday")->setCurrentIndex(5);
    Combo(inbox, "ScheduleHour")->setCurrentIndex(7);
    Combo(inbox, "ScheduleKeep")->setCurrentIndex(3);
    Shown<QCheckBox>(inbox, "KeptKey")->click();
    Click(inbox, "SaveBackup");
    ASSERT_TRUE(WaitUntil([&] { return !window.Page().ScheduleFormOpen(); }));
    ASSERT_TRUE(window.Plan());
    EXPECT_EQ(window.Plan()->Schedule.Weekday, 5);
    EXPECT_EQ(window.Plan()->Schedule.Keep, 30);
    EXPECT_TRUE(Texts(Shown(inbox, "ScheduleSummary")).contains("vendredi · 07:00 · 30 copies"));
    ASSERT_TRUE(WaitUntil([&] { return window.Timer().find("OnCalendar=Fri *-*-* 07:00:00") != std::string::npos; }))
        << window.Timer();

    // A copy of the old series stays when the schedule goes.
    WriteAllText(window.Backups() / "kept.twkak", "older copy");
    Click(inbox, "DisableSchedule");
    // Plan and timer do not disappear at the same moment, so both are awaited together. The
    // backups themselves belong to the user and are left alone.
    ASSERT_TRUE(WaitUntil([&] { return !window.Plan() && window.Timer().empty(); }));
    EXPECT_TRUE(window.Service().empty());
    EXPECT_EQ(ReadAllText(window.Backups() / "kept.twkak"), "older copy");
    ASSERT_TRUE(Shown(inbox, "EditSchedule"));
    EXPECT_FALSE(Shown(inbox, "ScheduleSummary", 0));
}

TEST(ScheduleSection, AStoredNumberOfCopiesOutsideTheChoicesIsKeptAndAUserFolderMustExist) {
    ScheduleWindow window;
    window.Seed();
    BackupSchedule::Enable(window.Profile(), window.folder, 9, std::nullopt, 5, testing::kShown, window.local);
    Inbox& inbox = window.OpenScheduled();
    inbox.Go(kBackup);
    Click(inbox, "EditSchedule");
    ASSERT_TRUE(Shown(inbox, "ScheduleForm"));
    // The stored number is 5, which is not among the four choices, so the list shows no selection
    // instead of a wrong one. The last part of the test saves without touching it, and the plan
    // must still say 5.
    EXPECT_EQ(Combo(inbox, "ScheduleKeep")->currentIndex(), -1);
    EXPECT_EQ(Combo(inbox, "ScheduleHour")->currentIndex(), 9);
    // A picked folder without a local path is refused, the folder shown stays.
    window.files->folder = fs::path("relative/folder");
    Click(inbox, "ChooseScheduleFolder");
    ASSERT_TRUE(WaitUntil([&] { return window.Caption("Choisissez un dossier local accessible.") == 1; }));
    EXPECT_EQ(Shown<QLabel>(inbox, "ScheduleFolder")->text().toStdString(), window.folder.string());
    window.ClearNotices();
    // A folder removed after it was chosen: the save is refused and the form stays.
    const fs::path gone = window.data.path() / "gone";
    fs::create_directories(gone);
    window.files->folder = gone;
    Click(inbox, "ChooseScheduleFolder");
    // The label is fetched anew at each look because the form may be redrawn between them. A wait
    // of 0 is enough, as the outer loop repeats the question.
    ASSERT_TRUE(WaitUntil([&] { return Shown<QLabel>(inbox, "ScheduleFolder", 0) &&
                                       Shown<QLabel>(inbox, "ScheduleFolder", 0)->text().toStdString() == gone.string(); }));
    fs::remove(gone);
    const std::string key = window.Page().ArchiveKey().value_or("");
    Shown<QCheckBox>(inbox, "KeptKey")->click();
    Click(inbox, "SaveBackup");
    ASSERT_TRUE(WaitUntil([&] { return window.Caption("Choisissez un dossier local accessible.") == 1; }));
    EXPECT_TRUE(window.Page().ScheduleFormOpen());
    EXPECT_EQ(window.Page().ArchiveKey().value_or(""), key);
    // The refused save must not have changed the plan: it still names the folder from before the
    // form was opened.
    EXPECT_EQ(window.Plan()->Schedule.Folder, window.folder.string());
    // Back to an existing folder: the five copies are kept.
    window.files->folder = window.folder;
    Click(inbox, "ChooseScheduleFolder");
    ASSERT_TRUE(WaitUntil([&] { return Shown<QLabel>(inbox, "ScheduleFolder", 0) &&
                                       Shown<QLabel>(inbox, "ScheduleFolder", 0)->text().toStdString() == window.folder.string(); }));
    Shown<QCheckBox>(inbox, "KeptKey")->click();
    Click(inbox, "SaveBackup");
    ASSERT_TRUE(WaitUntil([&] { return !window.Page().ScheduleFormOpen(); }));
    EXPECT_EQ(window.Plan()->Schedule.Keep, 5);
    EXPECT_EQ(window.Plan()->Key, key);
}

TEST(ScheduleSection, TheWindowWritesTheDueCopyOnceAndItsExportIsANewFileOnly) {
    ScheduleWindow window;
    window.Seed();
    const fs::path series = window.data.path() / "series";
    fs::create_directories(series);
    BackupSchedule::Enable(window.Profile(), series, 20, std::nullopt, 7, testing::kShown, window.local);
    window.local += std::chrono::hours{5} + std::chrono::minutes{30};  // 20:30, the slot is due
    Inbox& inbox = window.OpenScheduled();
    // The start-up check catches the slot up.
    ASSERT_TRUE(WaitUntil([&] { return window.Page().Schedule().LastScheduledBackup.has_value(); }, 30'000));
    EXPECT_EQ(window.CopiesIn(series), 1u);
    EXPECT_EQ(window.Caption("Sauvegarde automatique terminée"), 1);
    // Notices of the same text are shown as one: cleared, so a second would show again.
    window.ClearNotices();
    window.local += std::chrono::seconds{60};
    window.utc += std::chrono::seconds{60};
    // One minute later the slot already has its copy. The tick must write neither a second file
    // nor a second notice, or every tick until the next evening would make one.
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.CopiesIn(series), 1u);
    EXPECT_EQ(window.Caption("Sauvegarde automatique terminée"), 0);

    inbox.Go(kBackup);
    ASSERT_TRUE(Shown(inbox, "LastScheduledBackup"));
    EXPECT_TRUE(Shown<QLabel>(inbox, "LastScheduledBackup")->text().startsWith("Dernière échéance sauvegardée · "));
    const fs::path copy = *window.Plan()->Schedule.LatestFile();
    const fs::path target = window.folder / "latest.twkak";
    window.files->save = target;
    Click(inbox, "ExportLatest");
    ASSERT_TRUE(WaitUntil([&] { return window.files->saves == 1 && !window.Page().Busy(); }));
    ASSERT_TRUE(WaitUntil([&] { return window.Caption("Sauvegarde terminée") == 1; }));
    // Equal bytes show that the export is a plain copy of the newest scheduled file, so it opens
    // with the schedule's own key.
    EXPECT_EQ(ReadAllText(target), ReadAllText(copy));
    // An existing file is refused and left as it was, with nothing beside it.
    const fs::path existing = window.folder / "mine.twkak";
    WriteAllText(existing, "do not lose this");
    window.files->save = existing;
    Click(inbox, "ExportLatest");
    ASSERT_TRUE(WaitUntil([&] {
        return window.Caption("Sauvegarde impossible. Choisissez un nouveau fichier et vérifiez l’espace disponible.") == 1;
    }));
    EXPECT_EQ(ReadAllText(existing), "do not lose this");
    EXPECT_EQ(window.Files(), (std::vector<std::string>{"latest.twkak", "mine.twkak"}));
}

TEST(ScheduleSection, AFailingRunIsReportedOnceAndRetriedAfterFifteenMinutes) {
    ScheduleWindow window;
    window.Seed();
    const fs::path series = window.data.path() / "series";
    fs::create_directories(series);
    BackupSchedule::Enable(window.Profile(), series, 20, std::nullopt, 7, testing::kShown, window.local);
    // The folder existed when the schedule was made and is gone when the slot comes due at 21:00,
    // so the plan is valid and only the writing fails.
    fs::remove(series);
    window.local += std::chrono::hours{6};
    const std::string failed = "Échec de la sauvegarde automatique. Vérifiez le dossier et l’espace disponible.";
    Inbox& inbox = window.OpenScheduled();
    ASSERT_TRUE(WaitUntil([&] { return window.Caption(failed) == 1; }, 30'000));
    const auto retry = window.Page().Schedule().RetryAt;
    // The clock stands at 14:00 UTC, so the next try is allowed from 14:15.
    EXPECT_EQ(retry, window.utc + std::chrono::minutes{15});
    inbox.Go(kBackup);
    ASSERT_TRUE(Shown(inbox, "ScheduleFailure"));
    window.ClearNotices();
    // Within the pause nothing is tried.
    window.utc += std::chrono::minutes{14};
    // It is 14:14, one minute too early. RetryAt staying the same proves that nothing was tried,
    // because a failed try would have set a new time.
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.Page().Schedule().RetryAt, retry);
    // After it the run fails again, silently, and pauses anew.
    window.utc += std::chrono::minutes{2};
    // It is 14:16, past the pause. The run fails again and moves the next try to 14:31, but the
    // user, who has been told once, gets no second notice.
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.Page().Schedule().RetryAt, window.utc + std::chrono::minutes{15});
    EXPECT_EQ(window.Caption(failed), 0);
    // The folder back: the next run after the pause writes the copy and the failure goes.
    fs::create_directories(series);
    window.utc += std::chrono::minutes{16};
    // It is 14:32, past 14:31, and the folder is back. The slot from the evening is still due, so
    // this one run writes its copy and clears the failure.
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.CopiesIn(series), 1u);
    EXPECT_FALSE(window.Page().Schedule().Failure);
    EXPECT_FALSE(Shown(inbox, "ScheduleFailure", 500));
}

TEST(ScheduleSection, TicksWaitForARestoreAndAnOpenPreview) {
    ScheduleWindow window;
    window.Seed(Contact("nina", "Nina"));
    const fs::path backup = window.BackupNow("merge.twkak");
    const fs::path series = window.data.path() / "series";
    fs::create_directories(series);
    BackupSchedule::Enable(window.Profile(), series, 20, std::nullopt, 7, testing::kShown, window.local);
    Inbox& inbox = window.OpenScheduled();
    // At 15:00 no slot has passed since the schedule was made, so the start and this tick write
    // nothing. That sets the baseline of 0 copies.
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.CopiesIn(series), 0u) << "no slot since the schedule was made";
    window.local += std::chrono::hours{6};  // the evening slot is due from now on

    // A tick while the restore's picker is open, then one with its preview shown: neither runs.
    bool ranDuringRestore = true;
    // Runs while the page waits inside the open picker. The flag starts as true, so the test also
    // fails if this hook is never called. It is read right after the signal, which has already
    // gone through the page's handler.
    window.files->during = [&] {
        QMetaObject::invokeMethod(&inbox.backupTick, "timeout", Qt::DirectConnection);
        ranDuringRestore = window.Page().Schedule().CheckRunning;
    };
    inbox.Go(kBackup);
    Click(inbox, "Segment1");
    window.TypeKey(testing::kShown);
    window.files->open = backup;
    Click(inbox, "ChooseArchive");
    ASSERT_TRUE(WaitUntil([&] { return window.files->opens == 1; }));
    ASSERT_TRUE(window.Settled());
    EXPECT_FALSE(ranDuringRestore);
    ASSERT_TRUE(Shown(inbox, "MergePanel")) << window.Status();
    window.files->during = {};
    // The tick itself returns true because no check was started. That the preview held the backup
    // back is shown only by the count of 0.
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.CopiesIn(series), 0u);

    // The preview closed: the next tick writes the copy.
    Click(inbox, "CancelMerge");
    ASSERT_TRUE(WaitUntil([&] { return !window.Page().MergeView(); }));
    // The slot skipped during the restore and the preview was not marked as done, so the first
    // tick without either still writes it.
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.CopiesIn(series), 1u);
    EXPECT_EQ(window.Caption("Sauvegarde automatique terminée"), 1);
    window.ClearNotices();
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.Caption("Sauvegarde automatique terminée"), 0);
}

TEST(ScheduleSection, WithoutTheSystemAgentTheWindowRunsTheBackupsAndTheAgentFollowsTheSelectedProfile) {
    ScheduleWindow window;
    window.Seed();
    const fs::path backup = window.BackupNow("restore.twkak");
    const fs::path series = window.data.path() / "series";
    fs::create_directories(series);
    BackupSchedule::Enable(window.Profile(), series, 20, std::nullopt, 7, testing::kShown, window.local);
    // A restored profile with a weekly plan of its own.
    std::string id;
    {
        std::ifstream in(backup, std::ios::binary);
        id = PortableBackup::Restore(in, testing::kShown, window.Profile());
        // The restored profile is selected only so that ActiveDirectory() names its folder for
        // Enable(). The selection is then emptied again, and the window starts on the main profile
        // with its daily plan.
        PortableBackup::Select(window.Profile(), id);
        BackupSchedule::Enable(PortableBackup::ActiveDirectory(window.Profile()), series, 6, 2, 3, testing::kShown,
                               window.local);
        PortableBackup::Select(window.Profile(), {});
        ConnectionPool::ClearAll();
    }
    window.agentDown = true;
    const std::string unavailable = "Planification système indisponible. Gardez Tarnwick ouvert pour sauvegarder.";
    Inbox& inbox = window.OpenScheduled();
    ASSERT_TRUE(WaitUntil([&] { return window.Caption(unavailable) == 1; }));
    inbox.Go(kBackup);
    ASSERT_TRUE(Shown(inbox, "AgentFailure"));
    window.ClearNotices();
    window.local += std::chrono::hours{6};
    // At 21:00 the slot is due. The missing agent does not stop the window from writing the copy,
    // and the notice about it does not come back.
    ASSERT_TRUE(window.Tick());
    EXPECT_EQ(window.CopiesIn(series), 1u) << "the window runs the backups itself";
    EXPECT_EQ(window.Caption(unavailable), 0);

    // The agent back: it follows the plan of the profile selected for the next start.
    window.agentDown = false;
    // Changes only the selection for the next start; the window stays on the main profile. The
    // refresh reads the plan of the selected one, Tuesday at 6, and the empty selection below
    // brings the daily 20:00 back.
    window.Page().SelectArchive(id);
    ASSERT_TRUE(WaitUntil([&] { return window.Timer().find("OnCalendar=Tue *-*-* 06:00:00") != std::string::npos; }))
        << window.Timer();
    EXPECT_FALSE(Shown(inbox, "AgentFailure", 500));
    window.Page().SelectArchive({});
    ASSERT_TRUE(WaitUntil([&] { return window.Timer().find("OnCalendar=*-*-* 20:00:00") != std::string::npos; }))
        << window.Timer();
}

TEST(ScheduleSection, SmartMergeStartsOffForAnEmptyProfile) {
    // Both windows have a store, so the account is the only difference. With none there is nothing
    // to merge into, and a restore begins as a separate profile.
    for (const bool account : {false, true}) {
        ScheduleWindow window;
        if (account) window.Seed();
        window.OpenScheduled();
        ASSERT_TRUE(window.inbox->Store());
        EXPECT_EQ(window.Page().SmartMerge(), account);
    }
}

TEST(ScheduleSection, AnUnreadablePlanIsSetUpAgainFromTheDefaults) {
    ScheduleWindow window;
    window.Seed();
    WriteAllText(window.Profile() / "backup-plan.dat", "not a plan");
    Inbox& inbox = window.OpenScheduled();
    inbox.Go(kBackup);
    ASSERT_TRUE(Shown(inbox, "ScheduleUnreadable"));
    EXPECT_FALSE(Shown(inbox, "ScheduleSummary", 0));
    // The button invites to set up a schedule, as if there were none, and the form opens with the
    // default hour, index 20. Nothing is taken from the file that could not be read.
    EXPECT_TRUE(Texts(Shown(inbox, "EditSchedule")).contains("Planifier les sauvegardes"));
    Click(inbox, "EditSchedule");
    ASSERT_TRUE(Shown(inbox, "ScheduleForm"));
    EXPECT_EQ(Combo(inbox, "ScheduleHour")->currentIndex(), 20);
    Shown<QCheckBox>(inbox, "KeptKey")->click();
    Click(inbox, "SaveBackup");
    ASSERT_TRUE(WaitUntil([&] { return !window.Page().ScheduleFormOpen(); }));
    // Saving replaces the unreadable file with a plan that can be read, and the warning goes with
    // it.
    ASSERT_TRUE(window.Plan());
    EXPECT_FALSE(Shown(inbox, "ScheduleUnreadable", 0));
}

}  // namespace
}  // namespace tarnwick
