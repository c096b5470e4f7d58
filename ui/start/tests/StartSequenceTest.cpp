// The start sequence on the real window, offscreen, against the key store peer and Dovecot: a first
// start, a profile with an account, a slow store, a damaged key file with its retry, and the test modes of
// the command line.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "shell/Background.h"
#include "shell/ListView.h"
#include "router/InboxPages.h"
#include "shell/Inbox.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/PortableBackup.h"
#include "support/DovecotPeer.h"
#include "support/KeyringPeer.h"
#include "support/Subprocess.h"
#include "support/TestCa.h"
#include "shell/tests/LiveWindow.h"
#include "onboarding/AccountForm.h"
#include "onboarding/InboxAccountCreation.h"
#include "onboarding/InboxAccountForm.h"
#include "check/InboxCheck.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;

struct Peers {
    testing::TestCa authority;
    testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    testing::DovecotPeer dovecot{certificate};
    Peers() { TlsTrust::TrustForTests(authority.AuthorityPem()); }
    static Peers& Get() {
        static Peers peers;
        return peers;
    }
};

Profile Alice() {
    Profile p;
    p.Address = "alice@example.test";
    p.Incoming = Endpoint{"localhost", Peers::Get().dovecot.ImapsPort(), false, p.Address};
    p.Outgoing = Endpoint{"localhost", 465, false, p.Address};
    p.Label = "Alice";
    p.Color = "#0E7490";
    return p;
}

struct Window : testing::LiveWindow {
    fs::path Database() const { return Profile() / "accounts.sqlite3"; }
    fs::path Key() const { return Profile() / "accounts.sqlite3.key"; }
    void Show() { inbox->show(); }
    void SeedAlice() const {
        AccountCache store(Profile());
        store.Save(Alice(), nullptr);
        const AccountSecret secret(nullptr, nullptr, "secret", "secret");
        store.Save(Alice(), &secret);
        ConnectionPool::ClearAll();
    }
    QStringList OverlayTexts() const {
        QStringList texts;
        for (auto* label : Part("VaultFailure")->findChildren<QLabel*>())
            if (!label->isHidden()) texts << label->text();
        return texts;
    }
    QAbstractButton* Retry() const { return Part("VaultFailure")->findChild<QAbstractButton*>("RetryVault"); }
};

// Every file of the profile except the log, with the digest of its bytes.
std::map<std::string, std::string> Files(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file()) {
            const std::string text = ReadAllText(entry.path());
            files[entry.path().filename()] =
                HexLower(Sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        }
    return files;
}

TEST(StartSequence, AFirstStartCreatesTheProfileAndWelcomes) {
    Window w;
    Inbox& inbox = w.Make();
    // A store that answers fast shows no waiting screen. How fast a new profile opens depends on the
    // machine, so the waiting screen is only ruled out when the store answered well within its delay.
    std::atomic<std::int64_t> openedInMs{0};
    inbox.storeFactory = [&openedInMs](const fs::path& directory) {
        const auto start = std::chrono::steady_clock::now();
        auto store = std::make_unique<AccountCache>(directory);
        openedInMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count();
        return store;
    };
    bool waited = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { waited |= w.inbox->StartFeature().OverlayState() != StartView::Overlay::Hidden; });
    watch.start(5);
    w.Show();
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->StartFeature().StartFinished(); }));
    if (openedInMs < 400) {
        EXPECT_FALSE(waited) << openedInMs << " ms";
    }
    EXPECT_EQ(w.inbox->Page(), kWelcome);
    // The profile's appearance arrives after the page is drawn, and its restyle of the window must not
    // leave the page in the skeleton's plain 15-pixel text.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QLabel* heading = nullptr;
    for (auto* label : w.Part("Screen")->findChildren<QLabel*>())
        if (label->text() == "Bienvenue sur") heading = label;
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->font().pixelSize(), 36);
    EXPECT_EQ(heading->font().weight(), QFont::Bold);
    EXPECT_TRUE(fs::exists(w.Database()));
    EXPECT_TRUE(fs::exists(w.Key()));
    ASSERT_NE(w.inbox->Store(), nullptr);
    EXPECT_FALSE(w.inbox->StoreBound()) << "a store without accounts is not bound";
    EXPECT_FALSE(w.inbox->mainTimer.isActive());
    EXPECT_TRUE(w.Part("Left")->isEnabled());
    EXPECT_FALSE(w.Part("Screen")->isHidden());
}

TEST(StartSequence, AProfileWithADovecotAccountBindsAndShowsTheList) {
    Window w;
    w.SeedAlice();
    Inbox& inbox = w.Make();
    // The start-up mail check logs in with the credentials the sequence unlocked.
    std::atomic<int> checked{0};
    inbox.StartFeature().startHooks.Receive = [&] {
        std::shared_ptr<MailTransport> transport =
            inbox.transportFactory(inbox.Accounts().at(0), inbox.Unlocked().at(0));
        RunInBackground<bool>(
            &inbox,
            [transport] {
                transport->CheckIncoming({});
                return true;
            },
            [&](bool) { checked = 1; }, [&](std::exception_ptr) { checked = -1; });
    };
    w.Show();
    ASSERT_TRUE(WaitUntil([&] { return checked != 0; }));
    EXPECT_EQ(checked, 1) << "Dovecot accepted the unlocked password";
    EXPECT_TRUE(inbox.StoreBound());
    EXPECT_TRUE(inbox.StartFeature().StartFinished());
    EXPECT_EQ(inbox.Page(), kList);
    EXPECT_TRUE(w.Part("Screen")->isHidden()) << "the list shows, not a page";
    EXPECT_FALSE(w.Part("Left")->isHidden());
    EXPECT_TRUE(w.Part("Left")->isEnabled());
    auto* chooser = inbox.Layout().Part<QComboBox>("Account");
    ASSERT_EQ(chooser->count(), 2);
    EXPECT_EQ(chooser->itemText(0), "Toutes les boîtes");
    EXPECT_EQ(chooser->itemText(1), "Alice");
    EXPECT_TRUE(inbox.mainTimer.isActive());
    EXPECT_EQ(inbox.Pages().settingsAccount, 0);
}

// Accounts whose passwords cannot be unlocked still bind, but the window starts on the account status
// page and checks no mail; the chooser's saved scope is clamped to the accounts there are.
TEST(StartSequence, AccountsThatCannotBeUnlockedBindOnTheStatusPage) {
    Window w;
    {
        AccountCache store(w.Profile());
        Profile bob = Alice();
        bob.Address = "bob@example.test";
        bob.Label = "Bob";
        store.Save(Alice(), nullptr);
        store.Save(bob, nullptr);
        store.SetPreference("mail.scope", 7);
        ConnectionPool::ClearAll();
    }
    Inbox& inbox = w.Make();
    bool received = false;
    inbox.StartFeature().startHooks.Receive = [&] { received = true; };
    w.Show();
    ASSERT_TRUE(WaitUntil([&] { return inbox.StartFeature().StartFinished(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(inbox.StoreBound());
    EXPECT_TRUE(inbox.Unlocked().empty());
    // The first page is chosen once the counts are in, after the binding finished.
    EXPECT_TRUE(WaitUntil([&] { return inbox.Page() == kStatus; })) << inbox.Page();
    EXPECT_FALSE(received) << "no mail check without a password";
    auto* chooser = inbox.Layout().Part<QComboBox>("Account");
    ASSERT_EQ(chooser->count(), 3);
    EXPECT_EQ(chooser->currentIndex(), 2) << "a scope past the last account selects the last one";
}

TEST(StartSequence, ASlowStoreShowsTheWaitingScreenUntilItAnswers) {
    for (const bool fails : {false, true}) {
        Window w;
        Inbox& inbox = w.Make();
        inbox.storeFactory = [fails](const fs::path& directory) -> std::unique_ptr<AccountCache> {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            if (fails) throw IOException();
            return std::make_unique<AccountCache>(directory);
        };
        w.Show();
        ASSERT_TRUE(WaitUntil([&] { return inbox.StartFeature().OverlayState() == StartView::Overlay::Waiting; }, 5000))
            << fails;
        EXPECT_TRUE(w.OverlayTexts().contains("Chargement…"));
        auto* bar = w.Part("VaultFailure")->findChild<QProgressBar*>("OpeningVault");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->maximum(), 0) << "indeterminate";
        EXPECT_FALSE(w.Part("Panels")->isEnabled());
        EXPECT_FALSE(inbox.StartFeature().StartFinished());
        ASSERT_TRUE(WaitUntil([&] { return inbox.StartFeature().OverlayState() != StartView::Overlay::Waiting; }));
        if (!fails) {
            ASSERT_TRUE(WaitUntil([&] { return inbox.StartFeature().StartFinished(); }));
            EXPECT_EQ(inbox.StartFeature().OverlayState(), StartView::Overlay::Hidden);
            EXPECT_TRUE(w.Part("Panels")->isEnabled());
            EXPECT_EQ(inbox.Page(), kWelcome);
        } else {
            EXPECT_EQ(inbox.StartFeature().OverlayState(), StartView::Overlay::Failure)
                << "the waiting screen gives way to the failure";
            EXPECT_TRUE(w.OverlayTexts().contains("Stockage chiffré indisponible"));
        }
    }
}

TEST(StartSequence, ADamagedKeyShowsTheFailureScreenAndRetryOpensTheRestoredProfile) {
    // A key file with a flipped byte, and one that is gone: neither may lead to a new, empty profile.
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing key file" : "damaged key file");
        Window w;
        w.SeedAlice();
        const std::string key = ReadAllText(w.Key());
        if (missing) {
            fs::remove(w.Key());
        } else {
            std::string damaged = key;
            damaged[damaged.size() / 2] ^= 0x20;
            WriteAllText(w.Key(), damaged);
        }
        const auto before = Files(w.Profile());

        Inbox& inbox = w.Make();
        std::atomic<int> opened{0};
        inbox.storeFactory = [&opened](const fs::path& directory) {
            ++opened;
            return std::make_unique<AccountCache>(directory);
        };
        ::testing::internal::CaptureStderr();
        w.Show();
        const bool failed = WaitUntil([&] { return inbox.StartFeature().OverlayState() == StartView::Overlay::Failure; });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed);
        EXPECT_NE(err.find("Local catalog unavailable (CryptographicException)"), std::string::npos) << err;
        EXPECT_TRUE(w.OverlayTexts().contains("Stockage chiffré indisponible"));
        ASSERT_NE(w.Retry(), nullptr);
        EXPECT_EQ(inbox.focusWidget(), w.Retry());
        EXPECT_FALSE(w.Part("Panels")->isEnabled());
        EXPECT_FALSE(inbox.StoreBound());
        EXPECT_EQ(Files(w.Profile()), before) << "nothing was created or rewritten over the profile";

        // Two quick clicks run the sequence once; the key is still damaged, so the screen comes back.
        w.Retry()->click();
        w.Retry()->click();
        ASSERT_TRUE(
            WaitUntil([&] { return opened == 2 && inbox.StartFeature().OverlayState() == StartView::Overlay::Failure; }));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(Files(w.Profile()), before);

        // The key file is back: the retry opens the profile with its account.
        WriteAllText(w.Key(), key);
        w.Retry()->click();
        // The binding ends before the counts are in; the failure screen goes once they are.
        ASSERT_TRUE(WaitUntil([&] {
            return inbox.StoreBound() && inbox.StartFeature().StartFinished() && inbox.StartFeature().OverlayState() == StartView::Overlay::Hidden;
        }));
        EXPECT_TRUE(w.Part("Panels")->isEnabled());
        EXPECT_EQ(inbox.Accounts().size(), 1u);
        EXPECT_EQ(inbox.Unlocked().count(0), 1u);
        EXPECT_EQ(inbox.Page(), kList);
    }
}

TEST(StartSequence, RestoreLeavesTheFailureScreenForTheBackupPage) {
    Window w;
    w.SeedAlice();
    WriteAllText(w.Key(), "TWK-damaged");
    Inbox& inbox = w.Make();
    ::testing::internal::CaptureStderr();
    w.Show();
    const bool failed = WaitUntil([&] { return inbox.StartFeature().OverlayState() == StartView::Overlay::Failure; });
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    auto* restore = w.Part("VaultFailure")->findChild<QAbstractButton*>("RestoreVault");
    ASSERT_NE(restore, nullptr);
    restore->click();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kBackup; }));
    EXPECT_TRUE(inbox.StartFeature().RestoreMode());
    EXPECT_EQ(inbox.StartFeature().OverlayState(), StartView::Overlay::Hidden);
}

// The root's selection names a restored profile: the window opens that one (a restore of a real
// backup, whose account comes back without its password) and leaves the main profile alone; a selection
// of a profile that is not there opens the backup page in restore mode without opening any store.
TEST(StartSequence, TheSelectedRestoredProfileOpensAndAMissingOneOpensNoStore) {
    Window w;
    w.SeedAlice();
    TempDirectory source, out;
    {
        AccountCache other(source.path());
        Profile bob = Alice();
        bob.Address = "bob@example.test";
        bob.Label = "Bob";
        const AccountSecret secret(nullptr, nullptr, "secret", "secret");
        other.Save(bob, &secret);
        const std::string key = PortableBackup::NewKey();
        PortableBackup::ExportFile(other, out.path() / "bob.twkak", key);
        std::ifstream backup(out.path() / "bob.twkak", std::ios::binary);
        const std::string id = PortableBackup::Restore(backup, key, w.Profile());
        PortableBackup::Select(w.Profile(), id);
        ConnectionPool::ClearAll();
    }
    const fs::path restored = PortableBackup::ActiveDirectory(w.Profile());
    ASSERT_NE(restored, w.Profile());
    const auto main = Files(w.Profile());
    {
        Inbox& inbox = w.Make();
        std::vector<fs::path> opened;
        inbox.storeFactory = [&opened](const fs::path& directory) {
            opened.push_back(directory);
            return std::make_unique<AccountCache>(directory);
        };
        bool received = false;
        inbox.StartFeature().startHooks.Receive = [&] { received = true; };
        w.Show();
        ASSERT_TRUE(WaitUntil([&] { return inbox.StartFeature().StartFinished() && inbox.Page() == kStatus; })) << inbox.Page();
        EXPECT_EQ(inbox.ProfileDirectory(), restored);
        EXPECT_EQ(inbox.BackupRoot(), w.Profile());
        EXPECT_EQ(opened, std::vector<fs::path>{restored});
        EXPECT_TRUE(inbox.StoreBound());
        ASSERT_EQ(inbox.Accounts().size(), 1u);
        EXPECT_EQ(inbox.Accounts()[0].Address, "bob@example.test");
        EXPECT_TRUE(inbox.Unlocked().empty()) << "a restored account signs in again";
        EXPECT_FALSE(received);
        EXPECT_FALSE(inbox.StartFeature().RestoreMode());
    }
    w.inbox.reset();
    QThreadPool::globalInstance()->waitForDone();
    ConnectionPool::ClearAll();
    EXPECT_EQ(Files(w.Profile()), main) << "the main profile was never touched";

    // The selected profile is gone (its marker removed): no store opens and the backup page offers restore.
    fs::remove(restored / "restored");
    Inbox& inbox = w.Make();
    int opened = 0;
    inbox.storeFactory = [&opened](const fs::path& directory) {
        ++opened;
        return std::make_unique<AccountCache>(directory);
    };
    w.Show();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kBackup; }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(inbox.StartFeature().RestoreMode());
    EXPECT_EQ(inbox.ProfileDirectory(), w.Profile());
    EXPECT_FALSE(inbox.StoreBound());
    EXPECT_EQ(opened, 0);
}

TEST(StartSequence, ViewOpensThePageItNames) {
    for (const auto& [argument, page] : {std::pair{"13", kCompose}, {"3", kConnection}, {"26", kStatus}}) {
        Window w;
        Inbox& inbox = w.Make({"--view", argument});
        w.Show();
        ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == page; }, 60'000)) << argument;
        EXPECT_TRUE(inbox.StartFeature().StartFinished());
        EXPECT_FALSE(inbox.StoreBound()) << "the demonstration serves the list";
    }
}

// Counts the paint events a widget receives.
struct Paints : QObject {
    int count = 0;
    explicit Paints(QWidget* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

// The start-up mail check waits for the window's first drawing: while the drawing is held back nothing
// is checked, and once the window has painted what it shows the check runs against Dovecot.
TEST(StartSequence, TheMailCheckWaitsForTheWindowsFirstDrawing) {
    Window w;
    w.SeedAlice();
    Inbox& inbox = w.Make();
    StartView::Next held;
    const auto frame = inbox.StartFeature().startHooks.Frame;
    inbox.StartFeature().startHooks.Frame = [&](StartView::Next next) { held = std::move(next); };
    Paints paints(&inbox);
    int paintsAtCheck = -1;
    const auto receive = inbox.StartFeature().startHooks.Receive;
    inbox.StartFeature().startHooks.Receive = [&] {
        paintsAtCheck = paints.count;
        receive();
    };
    w.Show();
    ASSERT_TRUE(WaitUntil([&] { return held != nullptr; }));
    QTest::qWait(300);
    EXPECT_EQ(paintsAtCheck, -1) << "no check before the window is drawn";
    EXPECT_FALSE(inbox.CheckFeature().Receiving());
    EXPECT_EQ(inbox.CheckFeature().ChecksEnded(), 0);
    EXPECT_EQ(inbox.Page(), kList) << "the list page is chosen before the drawing";

    paints.count = 0;
    frame(std::exchange(held, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return paintsAtCheck != -1; }));
    EXPECT_GT(paintsAtCheck, 0) << "the window painted before the check began";
    ASSERT_TRUE(WaitUntil([&] { return inbox.CheckFeature().ChecksEnded() > 0 && !inbox.CheckFeature().Receiving(); }, 30'000));
    EXPECT_EQ(inbox.CheckFeature().StatusLine(0).isEmpty(), false);
}

// Where the message takes the list's place (a narrow window), a start that opens on the reading shows
// the current message there (the preview of "--read"), not an empty reader.
TEST(StartSequence, TheSeparateReaderShowsTheCurrentMessageAtStart) {
    TempDirectory out;
    const fs::path picture = out.path() / "read.png";
    Window w;
    Inbox& inbox = w.Make({"--preview", picture.string(), "--read"});
    inbox.replacesList = true;
    inbox.resize(440, 900);  // a phone's width: the reader alone fills the window
    std::optional<int> exited;
    std::optional<Header> shownAtExit;
    inbox.StartFeature().startHooks.Exit = [&](int code) {
        exited = code;
        shownAtExit = inbox.List().ReaderMessage();
    };
    w.Show();
    ASSERT_TRUE(WaitUntil([&] { return exited.has_value(); }, 60'000));
    EXPECT_EQ(*exited, 0);
    EXPECT_TRUE(inbox.Router().Reading());
    const auto* rows = inbox.Layout().Part<QListView>("Rows");
    ASSERT_TRUE(rows->currentIndex().isValid());
    const Header current = rows->currentIndex().data(MessageRowDelegate::HeaderRole).value<Header>();
    ASSERT_TRUE(shownAtExit.has_value()) << "the reader shows a message in the picture";
    EXPECT_EQ(shownAtExit->Subject, current.Subject);
    EXPECT_TRUE(fs::exists(picture));
}

// The first account added to a demonstration binds the window to the profile: the sample rows and the
// sample in the reader go at once, and the list then shows the account's own mail from Dovecot.
TEST(StartSequence, TheFirstAccountOfADemonstrationClearsItsSampleMail) {
    Peers::Get().dovecot.Deliver("alice@example.test", "INBOX",
                                 "From: Dana <dana@example.test>\r\nTo: alice@example.test\r\nSubject: Real77\r\n"
                                 "Date: Thu, 31 Dec 2026 09:00:00 +0100\r\nMessage-ID: <real77@example.test>\r\n\r\nHi.\r\n");
    Window w;
    Inbox& inbox = w.Make({"--view", "11"});
    w.Show();
    ASSERT_TRUE(WaitUntil([&] {
        return inbox.StartFeature().StartFinished() && !inbox.List().Loading() && !inbox.List().ShownRows().empty();
    }, 60'000));
    for (const Header& row : inbox.List().ShownRows()) ASSERT_FALSE(row.Real);
    ASSERT_TRUE(inbox.List().ReaderMessage().has_value());

    std::optional<std::size_t> rowsAtBinding;
    bool readerAtBinding = true;
    const auto reset = inbox.StartFeature().startHooks.ResetMailState;
    inbox.StartFeature().startHooks.ResetMailState = [&] {
        reset();
        rowsAtBinding = inbox.Layout().Part<QListView>("Rows")->model()->rowCount();
        readerAtBinding = inbox.List().ReaderMessage().has_value();
    };
    AccountForm& f = inbox.AccountFormFeature().Form();
    f.VerifiedProfile = Alice();
    f.VerifiedSecret = AccountSecret(nullptr, nullptr, "secret", "secret");
    f.AccountName = "Alice";
    f.SavePassword = true;
    inbox.AccountCreation().FinishAccount();
    ASSERT_TRUE(WaitUntil([&] { return rowsAtBinding.has_value(); }));
    EXPECT_EQ(*rowsAtBinding, 0u) << "no sample row beside the account's mail";
    EXPECT_FALSE(readerAtBinding) << "the sample left the reader";
    const auto real = [&] {
        const auto rows = inbox.List().ShownRows();
        return std::any_of(rows.begin(), rows.end(), [](const Header& r) { return r.Subject == "Real77"; });
    };
    ASSERT_TRUE(WaitUntil([&] { return real() && !inbox.CheckFeature().Receiving() && !inbox.List().Loading(); }, 30'000));
    EXPECT_TRUE(inbox.StoreBound());
    for (const Header& row : inbox.List().ShownRows()) EXPECT_TRUE(row.Real) << row.Subject;
}

// The program itself: the test modes end with their exit code.
struct Outcome {
    int code;
    std::string err;
};

Outcome Program(const std::vector<std::string>& args) {
    TempDirectory folder;
    const char* binary = std::getenv("TARNWICK_BINARY_DIR");
    const fs::path program = fs::path(binary != nullptr ? binary : ".") / "desktop" / "tarnwick";
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$TARNWICK_STDERR\"",
                                  program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::Subprocess run(
        argv, {{"TARNWICK_STDERR", (folder.path() / "err").string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    const int code = run.Wait();
    return {code, fs::exists(folder.path() / "err") ? ReadAllText(folder.path() / "err") : std::string()};
}

TEST(StartSequence, PreviewWritesOnePictureAndViewRefusesWhatIsNoPage) {
    TempDirectory out;
    const fs::path picture = out.path() / "read.png";
    const Outcome preview = Program({"--preview", "--read", picture.string()});
    EXPECT_EQ(preview.code, 0) << preview.err;
    const QImage image(QString::fromStdString(picture.string()));
    EXPECT_EQ(image.size(), QSize(1360, 900)) << "one pixel per unit";

    for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--view", "35"}, "view_error=no page 35"},
             {{"--view", "-1"}, "view_error=no page -1"},
             {{"--view", "7"}, "view_error=no page 7"},
             {{"--view", "douze"}, "view_error=--view needs a page number from 0 to 34, got \"douze\""},
             {{"--view"}, "view_error=--view needs a page number"}}) {
        const Outcome refused = Program(args);
        EXPECT_EQ(refused.code, 2) << args.back();
        EXPECT_EQ(refused.err.rfind(error, 0), 0u) << refused.err;
    }
}

}  // namespace
}  // namespace tarnwick
