// The mail check and the main timer on the real window, offscreen, against Dovecot and the key store
// peer: the start-up and manual checks of an IMAP and a POP3 account, the timer's automatic checks with
// their rates, quiet hours and failures, the per-account limit while waiting for the mail lock, and a
// first synchronisation cut short by that limit that the next check finishes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <algorithm>
#include <fstream>

#include "diagnostics/DiagnosticLog.h"
#include "keys/ProfileFile.h"
#include "shell/ListView.h"
#include "layout/MessageRowDelegate.h"
#include "mail/MailTransport.h"
#include "shell/StartView.h"
#include "store/MessageKey.h"
#include "shell/tests/LiveWindow.h"
#include "support/FaultProxy.h"
#include "support/KeyringPeer.h"
#include "shell/InboxNotices.h"
#include "check/InboxListeners.h"
#include "check/InboxCheck.h"
#include "check/MailPreferences.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

const QDateTime kMorning(QDate(2026, 12, 31), QTime(9, 41));

bool Contains(const std::vector<std::string>& captions, const std::string& text) {
    return std::find(captions.begin(), captions.end(), text) != captions.end();
}

int Stored(Inbox& inbox, int account) {
    return static_cast<int>(inbox.Store()->Keys(account).size());
}

// The window with a settable clock: `now` (monotonic ms) and the wall clock at 09:41.
struct CheckWindow : LiveWindow {
    std::int64_t now = 10'000'000;
    Inbox& MakeTimed() {
        Inbox& inbox = Make();
        inbox.CheckFeature().monotonicNow = [this] { return now; };
        inbox.CheckFeature().wallClock = [] { return kMorning; };
        return inbox;
    }
    // Runs one timer tick and waits for the check it may start.
    void Tick() {
        inbox->CheckFeature().MainTick();
        ASSERT_TRUE(WaitUntil([this] { return !inbox->CheckFeature().Receiving(); }, 30'000));
    }
    void Refresh() {
        inbox->Layout().Part<QAbstractButton>("RefreshMail")->click();
        ASSERT_TRUE(WaitUntil([this] { return !inbox->CheckFeature().Receiving(); }, 30'000));
    }
};

TEST(MailCheck, StartUpAndManualChecksOfAnImapAndAPopAccount) {
    MailPeers& peers = MailPeers::Get();
    peers.Deliver("alice@example.test", "a1");
    peers.Deliver("alice@example.test", "a2");
    peers.Deliver("bob@example.test", "b1");
    peers.dovecot.RecordClientLines("alice@example.test");
    CheckWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("bob", true), "secret"}});
    Inbox& inbox = w.MakeTimed();
    ASSERT_TRUE(w.Start());

    // The start-up check fetched both accounts, without a closing notice.
    EXPECT_EQ(Stored(inbox, 0), 2);
    EXPECT_EQ(Stored(inbox, 1), 1);
    EXPECT_EQ(inbox.CheckFeature().StatusLine(0).toStdString(), "09:41 · 2 nouveau(x)");
    EXPECT_EQ(inbox.CheckFeature().StatusLine(1).toStdString(), "09:41 · 1 nouveau(x)");
    EXPECT_FALSE(Contains(w.Captions(), "Relève terminée."));

    peers.Deliver("alice@example.test", "a3");
    // While it runs: a progress card for the account, its status line, the refresh button held.
    inbox.Layout().Part<QAbstractButton>("RefreshMail")->click();
    const auto notices = inbox.NoticesFeature().Notices();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const NoticeRef& n) {
        return n->Kind == kNoticeProgress && n->Indeterminate &&
               n->Caption == "Actualisation des messages… - alice@example.test";
    }));
    EXPECT_EQ(inbox.CheckFeature().StatusLine(0).toStdString(), "Relève en cours…");
    EXPECT_FALSE(inbox.Layout().Part("RefreshMail")->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !inbox.CheckFeature().Receiving(); }));
    for (const NoticeRef& n : inbox.NoticesFeature().Notices()) EXPECT_NE(n->Kind, kNoticeProgress) << "dismissed at the end";
    EXPECT_TRUE(Contains(w.Captions(), "Relève terminée."));
    EXPECT_EQ(Stored(inbox, 0), 3);
    EXPECT_EQ(inbox.CheckFeature().StatusLine(0).toStdString(), "09:41 · 1 nouveau(x)");
    EXPECT_EQ(inbox.CheckFeature().StatusLine(1).toStdString(), "09:41 · 0 nouveau(x)");
    EXPECT_TRUE(inbox.Layout().Part("RefreshMail")->isEnabled()) << "enabled again once the check ended";

    // The refresh button checks the account chosen in the chooser only.
    peers.Deliver("alice@example.test", "a4");
    peers.Deliver("bob@example.test", "b2");
    inbox.Layout().Part<QComboBox>("Account")->setCurrentIndex(2);
    w.Refresh();
    EXPECT_EQ(Stored(inbox, 0), 3) << "alice was not chosen";
    EXPECT_EQ(Stored(inbox, 1), 2);

    // Two quick clicks start one check.
    inbox.Layout().Part<QComboBox>("Account")->setCurrentIndex(0);
    int ended = 0;
    inbox.CheckFeature().Receive(-1, false, false, false, [&] { ++ended; });
    inbox.CheckFeature().Receive(-1, false, false, false, [&] { ++ended; });
    EXPECT_EQ(ended, 1) << "the second request returns at once";
    ASSERT_TRUE(WaitUntil([&] { return ended == 2; }));

    // The listeners stay off: none was made, and no check started a cache fill.
    EXPECT_EQ(inbox.Listeners().ListenerOf(0), nullptr);
    EXPECT_TRUE(inbox.Listeners().CacheProgress().empty());
    for (const std::string& line : peers.dovecot.ClientLines("alice@example.test"))
        EXPECT_EQ(line.find("IDLE"), std::string::npos) << "no push connection: " << line;
}

// A fresh profile's first list page loads before the start-up check has stored anything: the check
// itself brings the list to what the store holds, and a later check keeps the open message and the
// rows' place.
TEST(MailCheck, TheListInViewShowsWhatEachCheckStored) {
    MailPeers& peers = MailPeers::Get();
    for (int i = 0; i < 25; ++i) peers.Deliver("alice@example.test", "list" + std::to_string(i));
    peers.Deliver("bob@example.test", "pop-list");
    CheckWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("bob", true), "secret"}});
    Inbox& inbox = w.MakeTimed();
    ASSERT_TRUE(w.Start());
    auto shownOf = [&](int account) {
        const std::vector<Header> rows = inbox.List().ShownRows();
        return std::count_if(rows.begin(), rows.end(), [&](const Header& r) { return r.Account == account; });
    };
    const auto inboxRows = [&](int account) {
        return std::min<long>(ListView::kPageSize, static_cast<long>(Stored(inbox, account)));
    };
    ASSERT_GE(Stored(inbox, 0), 25);
    EXPECT_GT(shownOf(0), 0) << "the start-up check's mail is listed without a folder click";
    EXPECT_GT(shownOf(1), 0) << "so is the POP3 account's";
    EXPECT_EQ(static_cast<long>(inbox.List().ShownRows().size()), std::min<long>(ListView::kPageSize, inboxRows(0) + Stored(inbox, 1)));
    EXPECT_TRUE(w.Part("Empty")->isHidden());
    // The unified inbox counts the POP3 account's messages beside the IMAP folder's.
    EXPECT_EQ(inbox.Layout().Part<QLabel>("FolderTotal")->text().toStdString(),
              std::to_string(peers.Count("alice@example.test", "INBOX") + Stored(inbox, 1)));

    auto* rows = inbox.Layout().Part<QListView>("Rows");
    rows->setCurrentIndex(rows->model()->index(12, 0));
    ASSERT_TRUE(WaitUntil([&] { return inbox.List().ReaderMessage().has_value(); }));
    const Header open = *inbox.List().ReaderMessage();
    QScrollBar* scroll = rows->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "the list must scroll for the place to matter";
    scroll->setValue(scroll->maximum() / 2);
    const int place = scroll->value();
    const std::size_t before = inbox.List().ShownRows().size();

    peers.Deliver("bob@example.test", "pop-later");
    w.Refresh();
    ASSERT_TRUE(WaitUntil([&] { return !inbox.List().Loading(); }));
    EXPECT_EQ(inbox.List().ShownRows().size(), std::min<std::size_t>(ListView::kPageSize, before + 1));
    ASSERT_TRUE(inbox.List().ReaderMessage().has_value());
    EXPECT_EQ(inbox.List().ReaderMessage()->Id, open.Id) << "the open message stays open";
    EXPECT_EQ(rows->currentIndex().data(MessageRowDelegate::HeaderRole).value<Header>().Id, open.Id);
    EXPECT_EQ(scroll->value(), place) << "the rows stay where the user scrolled them";
}

// With the server away, the refresh button's check ends on the failure's sentence, as an error.
TEST(MailCheck, AManualCheckOfAnAccountThatFailedSaysSo) {
    CheckWindow w;
    w.Seed({{Account("alice"), "secret"}});
    Inbox& inbox = w.MakeTimed();
    ASSERT_TRUE(w.Start());
    inbox.transportFactory = [](const Profile& account, const AccountSecret& secret) {
        Profile away = account;
        away.Incoming.Port = 1;
        return std::make_unique<MailTransport>(away, secret);
    };
    w.ClearNotices();
    w.Refresh();
    const std::string failure = inbox.CheckFeature().StatusLine(0).toStdString();
    const auto notices = inbox.NoticesFeature().Notices();
    const auto said = std::find_if(notices.begin(), notices.end(), [&](const NoticeRef& n) {
        return n->Caption == "alice@example.test · " + failure;
    });
    ASSERT_NE(said, notices.end()) << failure;
    EXPECT_EQ((*said)->Kind, kNoticeError);
    EXPECT_FALSE(Contains(w.Captions(), "Relève terminée."));
}

TEST(MailCheck, TheTimerChecksAtEachAccountsRateAndAnnouncesNewMail) {
    MailPeers& peers = MailPeers::Get();
    CheckWindow w;
    // carol checks every 15 min; bob (POP3) is never checked by the timer.
    w.Seed({{Account("alice"), "secret"}, {Account("bob", true), "secret"}, {Account("carol"), "secret"}},
           {{"mail.2.rate", 1}});
    Inbox& inbox = w.MakeTimed();
    ASSERT_TRUE(w.Start());
    const int alice = Stored(inbox, 0), bob = Stored(inbox, 1), carol = Stored(inbox, 2);
    w.ClearNotices();

    peers.Deliver("alice@example.test", "t1");
    peers.Deliver("bob@example.test", "t1");
    peers.Deliver("carol@example.test", "t1");
    w.Tick();
    EXPECT_EQ(Stored(inbox, 0), alice) << "checked less than two minutes ago";

    w.now += 2 * 60'000;
    w.Tick();
    EXPECT_EQ(Stored(inbox, 0), alice + 1);
    EXPECT_EQ(Stored(inbox, 1), bob) << "the timer never checks a POP3 account";
    EXPECT_EQ(Stored(inbox, 2), carol) << "carol's 15 minutes have not passed";
    EXPECT_TRUE(Contains(w.Captions(), "Nouveau message")) << "the sender stays private by default";
    EXPECT_FALSE(Contains(w.Captions(), "Relève terminée.")) << "automatic checks end without a result notice";

    // Quiet hours around 09:41: the mail comes in silently.
    w.ClearNotices();
    MailPreferences& settings = inbox.CheckFeature().AccountPreferences()[0];
    settings.Switches["quiet"] = true;
    settings.From = 9 * 60;
    settings.Until = 10 * 60;
    peers.Deliver("alice@example.test", "t2");
    peers.Deliver("alice@example.test", "t3");
    w.now += 15 * 60'000;
    w.Tick();
    EXPECT_EQ(Stored(inbox, 0), alice + 3);
    EXPECT_EQ(Stored(inbox, 2), carol + 1);
    EXPECT_EQ(inbox.CheckFeature().StatusLine(0).toStdString(), "09:41 · 2 nouveau(x)");
    EXPECT_TRUE(Contains(w.Captions(), "Nouveau message")) << "carol's arrival is announced";
    EXPECT_FALSE(Contains(w.Captions(), "3 nouveaux messages")) << "alice's two stay silent";

    // Outside the quiet hours, with the sender shown: two accounts add up to one notice.
    w.ClearNotices();
    settings.Switches["quiet"] = false;
    settings.Switches["private"] = false;
    inbox.CheckFeature().AccountPreferences()[2].Rate = 0;
    peers.Deliver("alice@example.test", "t4");
    w.now += 2 * 60'000;
    w.Tick();
    EXPECT_TRUE(Contains(w.Captions(), "Nouveau message de Dana"));

    // A manual account is never checked by the timer, but the refresh button checks it.
    settings.Rate = 3;
    peers.Deliver("alice@example.test", "t5");
    w.now += 60 * 60'000;
    w.Tick();
    EXPECT_EQ(Stored(inbox, 0), alice + 4);
    w.Refresh();
    EXPECT_EQ(Stored(inbox, 0), alice + 5);

    // No automatic check while a message is being sent or a change is applied; the next tick checks.
    inbox.CheckFeature().AccountPreferences()[0].Rate = 0;
    peers.Deliver("alice@example.test", "t6");
    w.now += 60 * 60'000;
    inbox.CheckFeature().delivering = true;
    w.Tick();
    inbox.CheckFeature().delivering = false;
    bool busy = true;
    inbox.CheckFeature().changeQueueBusy = [&] { return busy; };
    w.Tick();
    EXPECT_EQ(Stored(inbox, 0), alice + 5);
    busy = false;
    w.Tick();
    EXPECT_EQ(Stored(inbox, 0), alice + 6);
}

TEST(MailCheck, AFailingAccountShowsItsTextAndAnnouncesItOncePerText) {
    CheckWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("carol"), "wrong"}, {Account("bob"), ""}});
    Inbox& inbox = w.MakeTimed();
    ASSERT_TRUE(w.Start());
    const std::string refused = inbox.CheckFeature().StatusLine(1).toStdString();
    EXPECT_NE(refused.find("Connexion refusée"), std::string::npos) << refused;
    EXPECT_EQ(inbox.CheckFeature().StatusLine(2).toStdString(), "Reconnexion nécessaire");
    const auto announced = [&](const std::string& text) {
        const std::vector<std::string> captions = w.Captions();
        return std::count(captions.begin(), captions.end(), "carol@example.test · " + text);
    };
    // The start-up check kept the text as carol's last error: the timer's checks find the same one.
    for (int tick = 0; tick < 2; ++tick) {
        w.now += 2 * 60'000;
        w.Tick();
    }
    EXPECT_EQ(announced(refused), 0);
    EXPECT_EQ(inbox.CheckFeature().AccountPreferences()[1].LastError, refused);

    // Another failure is announced once, however many ticks find it.
    inbox.transportFactory = [](const Profile& account, const AccountSecret& secret) {
        Profile away = account;
        away.Incoming.Port = 1;
        return std::make_unique<MailTransport>(away, secret);
    };
    for (int tick = 0; tick < 3; ++tick) {
        w.now += 2 * 60'000;
        w.Tick();
    }
    const std::string unreachable = inbox.CheckFeature().StatusLine(1).toStdString();
    EXPECT_NE(unreachable, refused);
    EXPECT_EQ(announced(unreachable), 1) << unreachable;
    const std::vector<std::string> captions = w.Captions();
    EXPECT_EQ(std::count(captions.begin(), captions.end(), "alice@example.test · " + unreachable), 1)
        << "alice's server is away too";

    // A manual check ends with the notice text of the account without credentials, as an error.
    w.ClearNotices();
    w.Refresh();
    const auto notices = inbox.NoticesFeature().Notices();
    const auto reconnect = std::find_if(notices.begin(), notices.end(),
                                        [](const NoticeRef& n) { return n->Caption == "Reconnexion nécessaire"; });
    ASSERT_NE(reconnect, notices.end());
    EXPECT_EQ((*reconnect)->Kind, kNoticeError);
    EXPECT_FALSE(Contains(w.Captions(), "Relève terminée."));
}

TEST(MailCheck, TheLimitEndsAnAccountThatWaitsForTheMailLock) {
    CheckWindow w;
    w.Seed({{Account("alice"), "secret"}});
    Inbox& inbox = w.MakeTimed();
    ASSERT_TRUE(w.Start());
    inbox.CheckFeature().checkLimitMs = 300;
    ASSERT_TRUE(inbox.mailLock.TryAcquire()) << "another mail job holds the lock";
    inbox.CheckFeature().Receive(0, false, false, false);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.CheckFeature().Receiving(); }, 5'000)) << "the check does not wait for the lock";
    EXPECT_EQ(inbox.CheckFeature().StatusLine(0).toStdString(), "Opération interrompue ou délai dépassé.");
    inbox.mailLock.Release();
    QCoreApplication::processEvents();
    EXPECT_EQ(inbox.mailLock.Available(), 1) << "the late grant goes straight back";
    EXPECT_EQ(inbox.mailLock.Waiting(), 0);
}

// A first synchronisation of a large account outlasts its limit; what it merged stays, and the next
// check goes on from there. The moves waiting for the lock get it between folders meanwhile.
TEST(MailCheck, ACheckCutShortKeepsWhatItMergedAndTheNextOneFinishes) {
    MailPeers& peers = MailPeers::Get();
    const std::string carol = "carol@example.test";
    peers.dovecot.Doveadm({"mailbox", "create", "-u", carol, "Projets"});
    for (int i = 0; i < 120; ++i) peers.Deliver(carol, "big" + std::to_string(i));
    for (int i = 0; i < 3; ++i) peers.Deliver(carol, "p" + std::to_string(i), "Projets");
    const int total = peers.Count(carol, "INBOX") + peers.Count(carol, "Projets");

    CheckWindow w;
    w.Seed({{Account("carol"), "secret"}});
    Inbox& inbox = w.MakeTimed();
    // A move waits for the lock from the start; the check hands it over before every folder. Once the
    // first folder's mail is in, the move keeps the lock past the check's limit.
    bool moved = false;
    std::function<void()> move = [&] {
        if (Stored(inbox, 0) == 0) {
            inbox.mailLock.Release();
            // Back in the queue once the check has taken the lock again.
            return QTimer::singleShot(0, &inbox, [&] { inbox.mailLock.Acquire(move); });
        }
        moved = true;
        QTimer::singleShot(2'000, &inbox, [&] {
            *inbox.CheckFeature().movesWaiting = 0;
            inbox.mailLock.Release();
        });
    };
    inbox.StartFeature().startHooks.Receive = [&] {
        inbox.CheckFeature().checkLimitMs = 1'500;
        *inbox.CheckFeature().movesWaiting = 1;
        inbox.CheckFeature().Receive(-1, false, true, false);
        inbox.mailLock.Acquire(move);
    };
    inbox.show();
    ASSERT_TRUE(WaitUntil([&] { return inbox.CheckFeature().Receiving(); }));
    ASSERT_TRUE(WaitUntil([&] { return !inbox.CheckFeature().Receiving(); }, 30'000));
    EXPECT_TRUE(moved) << "the waiting move got the lock during the check";
    const int kept = Stored(inbox, 0);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, total);
    EXPECT_EQ(inbox.CheckFeature().StatusLine(0).toStdString(), "Opération interrompue ou délai dépassé.");

    inbox.CheckFeature().checkLimitMs = 120'000;
    w.Refresh();
    EXPECT_EQ(Stored(inbox, 0), total);
    EXPECT_EQ(inbox.mailLock.Available(), 1);
}

// The window goes while its check waits for a move to give the lock back: the check's worker stops
// instead of waiting for a lock that will never come.
TEST(MailCheck, ClosingTheWindowStopsACheckThatGaveTheLockAway) {
    MailPeers::Get().dovecot.Doveadm({"mailbox", "create", "-u", "alice@example.test", "Projets"});
    CheckWindow w;
    w.Seed({{Account("alice"), "secret"}});
    Inbox& inbox = w.MakeTimed();
    ASSERT_TRUE(w.Start());
    bool taken = false;
    *inbox.CheckFeature().movesWaiting = 1;
    inbox.CheckFeature().Receive(0, false, false, false);
    inbox.mailLock.Acquire([&] { taken = true; });  // a move that keeps the lock
    ASSERT_TRUE(WaitUntil([&] { return taken; }));
    w.inbox.reset();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000)) << "no worker left waiting for the lock";
}

// The diagnostic log's lines holding `text`, without their time prefix.
std::vector<std::string> LogLinesWith(Inbox& inbox, const std::string& text) {
    inbox.Log().PendingDiagnostics().wait();
    std::vector<std::string> lines;
    std::ifstream log(inbox.Log().File());
    for (std::string line; std::getline(log, line);) {
        std::string plain = ProfileFile::OpenProtected("diagnostic", line);
        if (plain.find(text) != std::string::npos) lines.push_back(std::move(plain));
    }
    return lines;
}

// Dovecot behind a proxy that spoils one message's envelope (its subject's closing quote is gone): the
// check stores its neighbours, and each check writes one line for the folder's left-out message, naming
// the folder only while the advanced diagnostics run.
TEST(MailCheck, AMessageTheServerDescribesUnreadablyGivesOneDiagnosticLine) {
    // The folder bears a name that is also one of the window's own labels, which the log may write.
    MailPeers& peers = MailPeers::Get();
    peers.dovecot.Doveadm({"mailbox", "create", "-u", "carol@example.test", "Favoris"});
    peers.Deliver("carol@example.test", "Spoilt77", "Favoris");
    peers.Deliver("carol@example.test", "Fine77", "Favoris");
    testing::FaultProxy proxy(
        peers.certificate, peers.dovecot.ImapPort(), [](const std::string&) { return false; },
        [](std::string line) {
            const std::string quoted = "\"Spoilt77\"";
            if (const auto at = line.find(quoted); at != std::string::npos) line.erase(at + quoted.size() - 1, 1);
            return line;
        });
    CheckWindow w;
    Profile carol = Account("carol");
    carol.Incoming.Port = proxy.Port();
    w.Seed({{carol, "secret"}});
    Inbox& inbox = w.MakeTimed();
    ASSERT_TRUE(w.Start());
    const auto keys = inbox.Store()->Keys(0);
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return MessageKey::PathOf(k) == "Favoris"; }),
              1)
        << "the readable neighbour is stored";

    const std::vector<std::string> quiet = LogLinesWith(inbox, "unreadable messages=");
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_NE(quiet[0].find("sync.startup unreadable messages=1"), std::string::npos) << quiet[0];
    EXPECT_EQ(quiet[0].find(" message="), std::string::npos) << "no folder without details: " << quiet[0];

    inbox.Diagnostics().Set(true);
    w.Refresh();
    const std::vector<std::string> detailed = LogLinesWith(inbox, "unreadable messages=");
    ASSERT_EQ(detailed.size(), 2u) << "the next check asks for the message again";
    EXPECT_NE(detailed[1].find("sync.manual unreadable messages=1"), std::string::npos) << detailed[1];
    EXPECT_NE(detailed[1].find(" message=Favoris"), std::string::npos) << detailed[1];
    inbox.Diagnostics().Set(false);
}

TEST(MailCheck, PollMinutesAndTheStoredSettings) {
    struct Case {
        int rate;
        bool listening;
        int minutes;
    };
    for (const Case c : {Case{0, false, 2}, {1, false, 15}, {2, false, 30}, {3, false, 0}, {0, true, 60}, {3, true, 0}})
        EXPECT_EQ(InboxCheck::PollMinutes(c.rate, c.listening, 60), c.minutes) << c.rate << c.listening;

    const MailPreferences p = MailPreferences::Load(
        1, {{"mail.1.rate", 4}, {"mail.1.fullSyncMinutes", 45}, {"mail.1.alerts", 2}, {"mail.1.quiet", 7},
            {"mail.1.from", 1440}, {"mail.1.until", 60}, {"mail.0.rate", 3}});
    EXPECT_EQ(p.Rate, 0);
    EXPECT_EQ(p.FullSyncMinutes, 30);
    EXPECT_TRUE(p.Switch("alerts", false));
    EXPECT_FALSE(p.Switch("quiet", true));
    EXPECT_EQ(p.From, 1200);
    EXPECT_EQ(p.Until, 60);
    EXPECT_EQ(MailPreferences::Load(0, {{"mail.0.fullSyncMinutes", 120}}).FullSyncMinutes, 120);

    // Quiet hours across midnight and within a day; equal bounds are never quiet.
    EXPECT_TRUE(QuietMinute(23 * 60, 1200, 480));
    EXPECT_TRUE(QuietMinute(0, 1200, 480));
    EXPECT_FALSE(QuietMinute(480, 1200, 480));
    EXPECT_TRUE(QuietMinute(600, 540, 660));
    EXPECT_FALSE(QuietMinute(660, 540, 660));
    EXPECT_FALSE(QuietMinute(600, 600, 600));

    MailPreferences open;
    open.Switches["private"] = false;
    EXPECT_EQ(ArrivalText(0, open, 1, "Dana\u200E\x07 " + std::string(80, 'x')),
              "Nouveau message de Dana " + std::string(59, 'x'))
        << "format and control characters dropped, 64 kept";
    EXPECT_EQ(ArrivalText(1, open, 3, "Dana"), "3 new messages");
    EXPECT_EQ(ArrivalText(1, MailPreferences{}, 1, "Dana"), "New message");
}

}  // namespace
}  // namespace tarnwick
