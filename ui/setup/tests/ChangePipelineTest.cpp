// The mail change pipeline on the real window, offscreen, against Dovecot: flags and moves show at once
// and reach the server, moves gathered into one commit, the mail lock shared with the check, the trash
// undo, a failed move coming back with its notice, POP3 rows changed in the store only, a row whose
// stored key changed meanwhile, the quiet read mark replacing one row, route groups split by their
// folder's UIDVALIDITY, the flush's diagnostic lines, the mail check letting a waiting move in between
// two folders, a process killed between the server's answer and the store write, and one killed before
// its change's command left, whose change the next start makes once.
#include <gtest/gtest.h>
#include <signal.h>

#include <QListView>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "shell/ListView.h"
#include "composer/InboxComposer.h"
#include "accounts/GoogleMail.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticWindow.h"
#include "keys/ProfileFile.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "setup/InboxChanges.h"
#include "shell/StartView.h"
#include "store/MessageKey.h"
#include "support/GmailImap.h"
#include "shell/tests/LiveWindow.h"
#include "support/FaultProxy.h"
#include "support/KeyringPeer.h"
#include "support/TestChild.h"
#include "shell/InboxNotices.h"
#include "check/InboxCheck.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;
using Pair = InboxChanges::Pair;

const std::string kAlice = "alice@example.test";

void ListFolder(Inbox& inbox, FolderSlot folder) {
    bool shown = false;
    inbox.List().Navigate(folder, ListTab::All, 0, [&] { shown = true; });
    ASSERT_TRUE(WaitUntil([&] { return shown; }));
}

std::optional<Header> Shown(Inbox& inbox, const std::string& subject) {
    for (const Header& row : inbox.List().ShownRows())
        if (row.Subject == subject) return row;
    return std::nullopt;
}

bool Searched(const std::string& folder, const std::string& subject, const std::string& flag) {
    std::string out;
    MailPeers::Get().dovecot.Doveadm(
        {"search", "-u", kAlice, "mailbox", folder, "subject", subject, flag}, &out);
    return !out.empty();
}

// Applies the pairs and waits until the call has refreshed the list and reported.
bool Apply(Inbox& inbox, const std::vector<Pair>& pairs, bool quiet = false) {
    bool ended = false;
    inbox.Changes().ApplyMailChanges(pairs, quiet, [&] { ended = true; });
    return WaitUntil([&] { return ended; });
}

bool Idle(Inbox& inbox) {
    return inbox.Changes().ChangingKeys().empty() && inbox.Changes().ReadingKeys().empty() && inbox.Changes().MovingKeys().empty() &&
           inbox.mailLock.Available() == 1 && !inbox.List().Loading();
}

// The diagnostic log's lines written so far, without their time prefix.
std::vector<std::string> LogLines(Inbox& inbox) {
    inbox.Log().PendingDiagnostics().wait();
    std::vector<std::string> lines;
    std::ifstream log(inbox.Log().File());
    for (std::string line; std::getline(log, line);) lines.push_back(ProfileFile::OpenProtected("diagnostic", line));
    return lines;
}

std::size_t CountHolding(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Every stored row of a slot of account 0, all pages.
std::vector<Header> Stored(Inbox& inbox, FolderSlot folder) {
    std::vector<Header> rows;
    for (ListCursor cursor;;) {
        auto page = inbox.Store()->Search(0, {}, cursor, folder, ListTab::All, {}, false, 0);
        rows.insert(rows.end(), page.begin(), page.end());
        if (page.size() < AccountCache::kPageSize) return rows;
        cursor = ListCursor::After(page.back());
    }
}

// A window on alice's IMAP account (and carol's POP3 one with `pop`), with a counter of the transports
// the commits make.
struct Fixture {
    LiveWindow w;
    Inbox* inbox = nullptr;
    int transports = 0;

    explicit Fixture(const std::vector<std::string>& subjects) {
        MailPeers& peers = MailPeers::Get();
        for (const char* folder : {"Archive", "Trash", "Projets"})
            peers.dovecot.Doveadm({"mailbox", "create", "-u", kAlice, folder});
        for (const std::string& subject : subjects) peers.Deliver(kAlice, subject);
        w.Seed({{Account("alice"), "secret"}, {Account("carol", true), "secret"}});
        inbox = &w.Make();
        auto made = inbox->transportFactory;
        inbox->transportFactory = [this, made](const Profile& p, const AccountSecret& s) {
            ++transports;
            return made(p, s);
        };
        inbox->Changes().gatherMs = 100;
    }
    bool Start() { return w.Start() && (ListFolder(*inbox, FolderSlot::Inbox), true); }
};

TEST(ChangePipeline, FlagsAndGatheredMovesReachTheServer) {
    Fixture f({"flag-a", "move-a", "move-b", "move-c"});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;

    // Read and star: the row changes at once, the server gets \Seen and \Flagged, the store follows.
    std::optional<Header> row = Shown(inbox, "flag-a");
    ASSERT_TRUE(row && row->Unread);
    Header changed = *row;
    changed.Unread = false;
    changed.Favorite = true;
    ASSERT_TRUE(Apply(inbox, {{*row, changed}}));
    EXPECT_TRUE(Searched("INBOX", "flag-a", "SEEN"));
    EXPECT_TRUE(Searched("INBOX", "flag-a", "FLAGGED"));
    ASSERT_TRUE(Shown(inbox, "flag-a"));
    EXPECT_FALSE(Shown(inbox, "flag-a")->Unread);
    EXPECT_TRUE(Shown(inbox, "flag-a")->Favorite);
    // And back to unread.
    row = Shown(inbox, "flag-a");
    changed = *row;
    changed.Unread = true;
    ASSERT_TRUE(Apply(inbox, {{*row, changed}}));
    EXPECT_FALSE(Searched("INBOX", "flag-a", "SEEN"));

    // Three moves 30 ms apart: each row leaves at once, one commit carries the three, all end together.
    const int archived = MailPeers::Get().Count(kAlice, "Archive");
    f.transports = 0;
    // A loaded machine can stretch the 30 ms pauses past a short gathering time: keep it wide here.
    f.inbox->Changes().gatherMs = 2000;
    int ended = 0;
    for (const char* subject : {"move-a", "move-b", "move-c"}) {
        std::optional<Header> moving = Shown(inbox, subject);
        ASSERT_TRUE(moving) << subject;
        Header moved = *moving;
        moved.Folder = FolderSlot::Archive;
        inbox.Changes().ApplyMailChanges({{*moving, moved}}, false, [&] { ++ended; });
        EXPECT_FALSE(Shown(inbox, subject)) << "the row leaves the list at once";
        QTest::qWait(30);
    }
    EXPECT_EQ(ended, 0);
    ASSERT_TRUE(WaitUntil([&] { return ended == 3 && Idle(inbox); }));
    EXPECT_EQ(f.transports, 1) << "one commit for the three moves";
    EXPECT_EQ(MailPeers::Get().Count(kAlice, "Archive"), archived + 3);
    for (const char* subject : {"move-a", "move-b", "move-c"}) EXPECT_FALSE(Shown(inbox, subject));
    EXPECT_TRUE(f.w.Captions().empty() || std::none_of(f.w.Captions().begin(), f.w.Captions().end(), [](auto& c) {
        return c.find("non confirmée") != std::string::npos;
    }));
}

TEST(ChangePipeline, MovesWaitForTheMailLockAndTheTrashForItsUndo) {
    Fixture f({"held-a", "trash-a", "trash-b"});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;

    // Something else holds the lock (as the mail check does): the move waits and says so, then goes.
    ASSERT_TRUE(inbox.mailLock.TryAcquire());
    std::optional<Header> row = Shown(inbox, "held-a");
    ASSERT_TRUE(row);
    Header moved = *row;
    moved.Folder = FolderSlot::Archive;
    bool ended = false;
    inbox.Changes().ApplyMailChanges({{*row, moved}}, false, [&] { ended = true; });
    ASSERT_TRUE(WaitUntil([&] { return inbox.CheckFeature().movesWaiting->load() == 1; }));
    QTest::qWait(200);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(Searched("INBOX", "held-a", "ALL"));
    // Meanwhile the window does not close: the move would be lost with it.
    inbox.Composer().ProtectDrafts(&inbox);
    EXPECT_FALSE(inbox.close());
    EXPECT_TRUE(inbox.isVisible());
    EXPECT_TRUE(std::ranges::any_of(f.w.Captions(), [](const std::string& caption) {
        return caption == "Opération en cours. Attendez la fin ou arrêtez-la avant de quitter.";
    }));
    inbox.mailLock.Release();
    ASSERT_TRUE(WaitUntil([&] { return ended && Idle(inbox); }));
    EXPECT_EQ(inbox.CheckFeature().movesWaiting->load(), 0);
    EXPECT_TRUE(Searched("Archive", "held-a", "ALL"));

    // Two rows to the trash, then undo: they leave at once, come back, and nothing reaches the server.
    std::vector<Pair> pairs;
    for (const char* subject : {"trash-a", "trash-b"}) {
        std::optional<Header> binned = Shown(inbox, subject);
        ASSERT_TRUE(binned);
        Header trashed = *binned;
        trashed.Folder = FolderSlot::Trash;
        pairs.emplace_back(*binned, trashed);
    }
    f.transports = 0;
    ended = false;
    inbox.Changes().ApplyMailChanges(pairs, false, [&] { ended = true; });
    EXPECT_FALSE(Shown(inbox, "trash-a"));
    EXPECT_FALSE(Shown(inbox, "trash-b"));
    QTest::qWait(300);
    EXPECT_EQ(f.transports, 0) << "the trash batch waits for the undo decision";
    ASSERT_TRUE(inbox.NoticesFeature().NoticeModel().PendingTrashUndo);
    inbox.NoticesFeature().UndoNotice(inbox.NoticesFeature().NoticeModel().PendingTrashUndo);
    ASSERT_TRUE(WaitUntil([&] { return ended && Idle(inbox); }));
    EXPECT_TRUE(Shown(inbox, "trash-a"));
    EXPECT_TRUE(Shown(inbox, "trash-b"));
    EXPECT_EQ(f.transports, 0);
    EXPECT_TRUE(Searched("INBOX", "trash-a", "ALL"));
    EXPECT_TRUE(inbox.Store()->WaitingChanges().empty()) << "an undone deletion is kept nowhere";

    // Without undo the card runs out and the batch goes to the server.
    ended = false;
    inbox.Changes().ApplyMailChanges(pairs, false, [&] { ended = true; });
    ASSERT_TRUE(WaitUntil([&] { return ended && Idle(inbox); }, 15'000));
    EXPECT_TRUE(Searched("Trash", "trash-a", "ALL"));
    EXPECT_TRUE(Searched("Trash", "trash-b", "ALL"));
}

TEST(ChangePipeline, FailuresBringTheRowBackWithANotice) {
    Fixture f({"lost-a"});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    const auto folders = inbox.Store()->Folders();
    const auto projets = std::find_if(folders.begin(), folders.end(),
                                      [](const MailFolder& m) { return m.Account == 0 && m.Path == "Projets"; });
    ASSERT_NE(projets, folders.end());

    // The destination vanished on the server after the last check.
    MailPeers::Get().dovecot.Doveadm({"mailbox", "delete", "-u", kAlice, "Projets"});
    std::optional<Header> row = Shown(inbox, "lost-a");
    ASSERT_TRUE(row);
    Header moved = *row;
    moved.Folder = projets->View;
    inbox.Changes().ApplyMailChanges({{*row, moved}});
    EXPECT_FALSE(Shown(inbox, "lost-a"));
    ASSERT_TRUE(WaitUntil([&] { return Idle(inbox) && Shown(inbox, "lost-a"); }));
    const auto captions = f.w.Captions();
    EXPECT_TRUE(std::any_of(captions.begin(), captions.end(), [](const std::string& c) {
        return c.starts_with("Modification non confirmée. ");
    }));
    EXPECT_TRUE(Searched("INBOX", "lost-a", "ALL"));
    EXPECT_TRUE(inbox.Changes().MovingKeys().empty() && inbox.Changes().ChangingKeys().empty()) << "the keys are released";
    EXPECT_TRUE(WaitUntil([&] { return inbox.Store()->WaitingChanges().empty(); })) << "no later start makes it";
    MailPeers::Get().dovecot.Doveadm({"mailbox", "create", "-u", kAlice, "Projets"});
}

TEST(ChangePipeline, PopRowsChangeInTheStoreAndAStaleRowIsRefused) {
    MailPeers::Get().Deliver("carol@example.test", "pop-a");
    Fixture f({});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    bool shown = false;
    inbox.List().Navigate(FolderSlot::Inbox, ListTab::All, 2, [&] { shown = true; });
    ASSERT_TRUE(WaitUntil([&] { return shown; }));
    std::optional<Header> row = Shown(inbox, "pop-a");
    ASSERT_TRUE(row);
    ASSERT_FALSE(InboxChanges::ServerMail(*row));

    f.transports = 0;
    Header starred = *row;
    starred.Favorite = true;
    ASSERT_TRUE(Apply(inbox, {{*row, starred}}));
    EXPECT_EQ(f.transports, 0) << "no transport for a POP3 account";
    const auto stored =
        inbox.Store()->Search(1, "pop-a", ListCursor::First(), FolderSlot::Inbox, ListTab::Starred, "", false, 0);
    ASSERT_EQ(stored.size(), 1u);

    // A row whose stored key changed meanwhile writes nothing: reported, never as success, list reloaded.
    f.w.ClearNotices();
    row = Shown(inbox, "pop-a");
    ASSERT_TRUE(row);
    Header stale = *row;
    stale.Real->Key = "pop:gone";
    Header unstarred = stale;
    unstarred.Favorite = false;
    const int generation = inbox.List().LoadGeneration();
    inbox.Changes().ApplyMailChanges({{stale, unstarred}});
    ASSERT_TRUE(WaitUntil([&] { return Idle(inbox) && inbox.List().LoadGeneration() != generation; }));
    const auto captions = f.w.Captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(),
                        "Modification non confirmée. Message modifié entre-temps."),
              captions.end());
    EXPECT_TRUE(Shown(inbox, "pop-a")->Favorite) << "the stored row stays as it was";
    EXPECT_TRUE(inbox.Changes().ChangingKeys().empty());
}

TEST(ChangePipeline, TheQuietReadMarkReplacesOneRowAndCollides) {
    Fixture f({"quiet-a"});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    std::optional<Header> row = Shown(inbox, "quiet-a");
    ASSERT_TRUE(row && row->Unread);
    Header read = *row;
    read.Unread = false;
    const int generation = inbox.List().LoadGeneration();
    bool ended = false;
    inbox.Changes().ApplyMailChanges({{*row, read}}, true, [&] { ended = true; });
    EXPECT_EQ(inbox.Changes().ReadingKeys().size(), 1u);
    // A flag change of the same message meanwhile is refused; a server move would be let through.
    Header starred = *row;
    starred.Favorite = true;
    inbox.Changes().ApplyMailChanges({{*row, starred}});
    const auto captions = f.w.Captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Modification déjà en cours pour ce message."),
              captions.end());
    ASSERT_TRUE(WaitUntil([&] { return ended && Idle(inbox); }));
    EXPECT_EQ(inbox.List().LoadGeneration(), generation) << "no reload";
    EXPECT_FALSE(Shown(inbox, "quiet-a")->Unread);
    EXPECT_TRUE(Searched("INBOX", "quiet-a", "SEEN"));
    EXPECT_FALSE(Searched("INBOX", "quiet-a", "FLAGGED"));
}

// Rows of one folder path whose keys name two UIDVALIDITY values are two route groups (one batch of both
// would be refused whole): each gets its route line, the current one reaches the server, and the stale
// one changes nothing there; the folders' resynchronisation lists its message again where it is.
TEST(ChangePipeline, RouteGroupsSplitByTheFoldersValidity) {
    Fixture f({"valid-a", "valid-b"});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    inbox.Diagnostics().Set(true);
    std::optional<Header> current = Shown(inbox, "valid-a"), stale = Shown(inbox, "valid-b");
    ASSERT_TRUE(current && stale);
    // The key of a row read before the folder was made again under another UIDVALIDITY.
    const std::string key = stale->Real->Key;
    stale->Real->Key = std::to_string(std::stoull(key.substr(0, key.find(':'))) + 1) + key.substr(key.find(':'));
    ASSERT_NE(stale->Real->Key, key);
    std::vector<Pair> pairs;
    for (const Header& row : {*current, *stale}) {
        Header archived = row;
        archived.Folder = FolderSlot::Archive;
        pairs.emplace_back(row, archived);
    }
    f.w.ClearNotices();
    ASSERT_TRUE(Apply(inbox, pairs));
    ASSERT_TRUE(WaitUntil([&] { return Idle(inbox); }));
    EXPECT_TRUE(Searched("Archive", "valid-a", "ALL"));
    EXPECT_TRUE(Searched("INBOX", "valid-b", "ALL")) << "the stale key names no message of the folder";
    EXPECT_EQ(CountHolding(LogLines(inbox), "route account=0 from=0 to=3 mode=imap.move"), 2u);
    EXPECT_TRUE(Shown(inbox, "valid-b")) << "the row that did not move is listed again";
    EXPECT_FALSE(Shown(inbox, "valid-a"));
}

// A flush writes "move count=N ok" for each group; only with advanced diagnostics on is it preceded by
// its start line, which names at most 50 rows, whatever the size of the group.
TEST(ChangePipeline, FlushesWriteTheirGroupLines) {
    std::vector<std::string> subjects;
    for (int i = 0; i < 55; ++i) subjects.push_back("many-" + std::to_string(i));
    Fixture f(subjects);
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    auto moveAll = [&](FolderSlot from, FolderSlot to) {
        std::vector<Pair> pairs;
        for (const Header& row : Stored(inbox, from)) {
            if (row.Subject.rfind("many-", 0) != 0) continue;
            Header moved = row;
            moved.Folder = to;
            pairs.emplace_back(row, moved);
        }
        EXPECT_EQ(pairs.size(), 55u);
        bool ended = false;
        inbox.Changes().ApplyMailChanges(pairs, false, [&] { ended = true; });
        return WaitUntil([&] { return ended && Idle(inbox); }, 30'000);
    };
    const int archived = MailPeers::Get().Count(kAlice, "Archive");
    ASSERT_TRUE(moveAll(FolderSlot::Inbox, FolderSlot::Archive));
    auto lines = LogLines(inbox);
    EXPECT_EQ(CountHolding(lines, "move count=55 ok"), 1u);
    EXPECT_EQ(CountHolding(lines, "move count=55 start"), 0u);
    EXPECT_EQ(CountHolding(lines, "route account="), 0u);
    EXPECT_EQ(MailPeers::Get().Count(kAlice, "Archive"), archived + 55);

    inbox.Diagnostics().Set(true);
    ASSERT_TRUE(moveAll(FolderSlot::Archive, FolderSlot::Inbox));
    lines = LogLines(inbox);
    EXPECT_EQ(CountHolding(lines, "move count=55 ok"), 2u);
    const auto start = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("move count=55 start account=0 from=3 to=0 local_ids=") != std::string::npos;
    });
    ASSERT_NE(start, lines.end());
    const std::string ids = start->substr(start->find("local_ids=") + 10);
    EXPECT_EQ(std::count(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(ids.find(' ')), ','), 49)
        << "fifty ids: " << *start;
    EXPECT_EQ(CountHolding(lines, "route account=0 from=3 to=0 mode=imap.move"), 1u);
    EXPECT_EQ(MailPeers::Get().Count(kAlice, "Archive"), archived);
}

// A move queued while the mail check holds the lock is let in between two of its folders: it ends
// while the check still runs, and the check goes on to its end with the store agreeing with the server.
TEST(ChangePipeline, TheCheckYieldsToAWaitingMoveBetweenTwoFolders) {
    MailPeers& peers = MailPeers::Get();
    for (int i = 0; i < 12; ++i) {
        const std::string folder = "Lot" + std::to_string(i);
        peers.dovecot.Doveadm({"mailbox", "create", "-u", kAlice, folder});
        for (int k = 0; k < 3; ++k) peers.Deliver(kAlice, folder + "-" + std::to_string(k), folder);
    }
    Fixture f({"yield-a"});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    std::optional<Header> row = Shown(inbox, "yield-a");
    ASSERT_TRUE(row);
    // New mail in every folder: how much of it is stored tells how far the check has gone.
    for (int i = 0; i < 12; ++i) peers.Deliver(kAlice, "late-" + std::to_string(i), "Lot" + std::to_string(i));
    auto late = [&] {
        return *inbox.Store()->Open().ScalarInt("SELECT count(*) FROM messages WHERE account=0 AND subject GLOB 'late-*'");
    };
    inbox.CheckFeature().Receive(-1, false, false, false);
    ASSERT_TRUE(WaitUntil([&] { return inbox.CheckFeature().Receiving() && inbox.mailLock.Available() == 0; }));
    Header moved = *row;
    moved.Folder = FolderSlot::Archive;
    bool ended = false;
    std::int64_t lateWhenMoved = -1;
    inbox.Changes().ApplyMailChanges({{*row, moved}}, false, [&] {
        ended = true;
        lateWhenMoved = late();
    });
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 30'000));
    EXPECT_LT(lateWhenMoved, 12) << "the move went in while the check was still among the account's folders";
    EXPECT_TRUE(inbox.CheckFeature().Receiving() || late() == 12);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.CheckFeature().Receiving() && Idle(inbox); }, 30'000));
    EXPECT_EQ(inbox.CheckFeature().StatusLine(0).toStdString().find("interrompue"), std::string::npos);
    EXPECT_EQ(late(), 12) << "the check went on after the move";
    EXPECT_TRUE(Searched("Archive", "yield-a", "ALL"));
    const auto archive = Stored(inbox, FolderSlot::Archive);
    EXPECT_TRUE(std::any_of(archive.begin(), archive.end(), [](const Header& h) { return h.Subject == "yield-a"; }));
    for (int i = 0; i < 12; ++i) peers.dovecot.Doveadm({"mailbox", "delete", "-u", kAlice, "Lot" + std::to_string(i)});
}

// The process killed once the server has answered a batch and before the store is written (the
// profile's image taken at that moment is what a kill leaves on disk): on the next start nothing is
// lost, and its check brings the store in line with the server, the flags changed and the move that
// never left the queue alike.
TEST(ChangePipeline, AKillBetweenTheServerAndTheStoreIsSettledOnTheNextStart) {
    Fixture f({"kill-flag", "kill-move"});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    std::optional<Header> flag = Shown(inbox, "kill-flag"), move = Shown(inbox, "kill-move");
    ASSERT_TRUE(flag && move && flag->Unread);
    const std::filesystem::path profile = f.w.Profile(), image = f.w.data.path() / "image";
    std::filesystem::create_directories(image);
    std::atomic<int> answers = 0;
    inbox.Changes().afterServerBatch = [&] {
        // Only the first batch's answer: the flags are on the server, the store has nothing of them.
        if (answers++ != 0) return;
        for (const char* name : {"accounts.sqlite3", "accounts.sqlite3-wal"})
            if (std::filesystem::exists(profile / name))
                std::filesystem::copy_file(profile / name, image / name, std::filesystem::copy_options::overwrite_existing);
    };
    Header read = *flag;
    read.Unread = false;
    read.Favorite = true;
    Header moved = *move;
    moved.Folder = FolderSlot::Archive;
    ASSERT_TRUE(Apply(inbox, {{*flag, read}, {*move, moved}}));
    ASSERT_GE(answers.load(), 1);
    EXPECT_TRUE(Searched("INBOX", "kill-flag", "SEEN"));
    EXPECT_TRUE(Searched("INBOX", "kill-flag", "FLAGGED"));

    // What the kill left: the image of the store, and the server as it answered. The move of the same
    // call is undone on the server so that it stands where the kill left it (never sent).
    f.w.inbox.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ConnectionPool::ClearAll();
    MailPeers::Get().dovecot.Doveadm({"move", "-u", kAlice, "INBOX", "mailbox", "Archive", "subject", "kill-move"});
    std::filesystem::remove(profile / "accounts.sqlite3-shm");
    std::filesystem::remove(profile / "accounts.sqlite3-wal");
    for (const char* name : {"accounts.sqlite3", "accounts.sqlite3-wal"})
        if (std::filesystem::exists(image / name))
            std::filesystem::copy_file(image / name, profile / name, std::filesystem::copy_options::overwrite_existing);
    {
        AccountCache store(profile);
        const auto rows = store.Search(0, "kill-flag", ListCursor::First(), FolderSlot::Inbox, ListTab::All, {}, false, 0);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].Unread) << "the image holds the store before its write";
    }
    ConnectionPool::ClearAll();

    Inbox& again = f.w.Make();
    ASSERT_TRUE(f.w.Start());
    ListFolder(again, FolderSlot::Inbox);
    std::optional<Header> settled = Shown(again, "kill-flag");
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->Unread);
    EXPECT_TRUE(settled->Favorite);
    EXPECT_TRUE(Shown(again, "kill-move")) << "the move never sent is not lost";
    EXPECT_TRUE(Searched("INBOX", "kill-move", "ALL"));
    EXPECT_TRUE(again.Changes().ChangingKeys().empty() && again.Changes().MovingKeys().empty());
    // Both changes were kept in the image and made again at the start: the flags a second time (the same
    // state), the move under a key the server no longer has, which only re-reads the folders.
    EXPECT_TRUE(again.Changes().ChangesReplayed());
    EXPECT_TRUE(again.Store()->WaitingChanges().empty());
    const auto captions = f.w.Captions();
    EXPECT_TRUE(std::none_of(captions.begin(), captions.end(),
                             [](const std::string& c) { return c.find("non confirmée") != std::string::npos; }));
}

// The server's UIDs of the messages of a folder of alice's with this subject.
std::vector<std::uint32_t> ServerUids(const std::string& folder, const std::string& subject) {
    std::string out;
    MailPeers::Get().dovecot.Doveadm({"-f", "flow", "fetch", "-u", kAlice, "uid", "mailbox", folder, "subject", subject},
                                     &out);
    std::vector<std::uint32_t> uids;
    for (std::size_t at = out.find("uid="); at != std::string::npos; at = out.find("uid=", at + 4))
        uids.push_back(static_cast<std::uint32_t>(std::stoul(out.substr(at + 4))));
    return uids;
}

// A real window in a child process makes a change and is killed at the client line of its command,
// which never reaches the server (the proxy holds it): the row had left the list, and neither the
// server nor the store's rows have the change. The next start makes it once, before any mail check,
// and the store then shows what the server holds.
TEST(ChangePipeline, AChangeWhoseCommandNeverLeftIsMadeOnceAtTheNextStart) {
    const struct {
        const char* name;
        const char* change;  // what the child does: "move" to the archive or "read"
        const char* line;    // the client line the kill comes at
    } steps[] = {
        {"a move to the archive", "move", " UID MOVE "},
        {"a read mark", "read", " UID STORE "},
    };
    MailPeers& peers = MailPeers::Get();
    peers.dovecot.Doveadm({"mailbox", "create", "-u", kAlice, "Archive"});
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string subject = std::string("kept-") + step.change;
        peers.Deliver(kAlice, subject);
        std::atomic<pid_t> child{0};
        std::atomic<bool> killed{false};
        std::atomic<int> sent{0};
        testing::FaultProxy proxy(peers.certificate, peers.dovecot.ImapPort(), [&](const std::string& line) {
            if (line.find(step.line) == std::string::npos || child == 0) return false;
            if (killed.exchange(true)) {
                ++sent;
                return false;
            }
            ::kill(child, SIGKILL);
            return true;
        });
        LiveWindow w;
        Profile account = Account("alice");
        account.Incoming.Port = proxy.Port();
        w.Seed({{account, "secret"}});
        w.Make();
        ASSERT_TRUE(w.Start()) << "the start-up check fills the store";
        w.inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        ConnectionPool::ClearAll();

        const auto process = testing::StartTestChild(
            "ChangePipelineChild.ChangesUntilKilled", "child",
            {{"ROOT", w.Root().string()}, {"CA", peers.authority.AuthorityPem().string()}, {"SUBJECT", subject},
             {"CHANGE", step.change}});
        child = process->pid();
        ASSERT_EQ(process->Wait(), 128 + SIGKILL) << "the child was to be killed at its command";
        EXPECT_EQ(ServerUids("INBOX", subject).size(), 1u);
        EXPECT_TRUE(Searched("INBOX", subject, "UNSEEN"));
        {
            AccountCache store(w.Profile());
            EXPECT_EQ(store.WaitingChanges().size(), 1u) << "the change was kept";
        }
        ConnectionPool::ClearAll();

        Inbox& again = w.Make();
        again.StartFeature().startHooks.Receive = [] {};  // the replay alone brings the store in line
        ASSERT_TRUE(w.Start(false));
        ASSERT_TRUE(WaitUntil([&] { return again.Changes().ChangesReplayed() && Idle(again); }, 30'000));
        EXPECT_EQ(sent.load(), 1) << "the command went once";
        EXPECT_TRUE(again.Store()->WaitingChanges().empty());
        const auto captions = w.Captions();
        EXPECT_TRUE(std::none_of(captions.begin(), captions.end(),
                                 [](const std::string& c) { return c.find("non confirmée") != std::string::npos; }));
        const auto stored = [&](FolderSlot folder) {
            std::vector<Header> rows;
            for (const Header& row : Stored(again, folder))
                if (row.Subject == subject) rows.push_back(row);
            return rows;
        };
        if (std::string(step.change) == "move") {
            EXPECT_TRUE(ServerUids("INBOX", subject).empty());
            const auto uids = ServerUids("Archive", subject);
            ASSERT_EQ(uids.size(), 1u) << "moved once";
            EXPECT_TRUE(stored(FolderSlot::Inbox).empty());
            const auto archived = stored(FolderSlot::Archive);
            ASSERT_EQ(archived.size(), 1u);
            EXPECT_EQ(MessageKey::UidOf(archived[0].Real->Key), uids[0]);
        } else {
            EXPECT_TRUE(Searched("INBOX", subject, "SEEN"));
            const auto rows = stored(FolderSlot::Inbox);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_FALSE(rows[0].Unread);
            ASSERT_EQ(ServerUids("INBOX", subject).size(), 1u);
            EXPECT_EQ(MessageKey::UidOf(rows[0].Real->Key), ServerUids("INBOX", subject)[0]);
        }
    }
}

// The kill test's child: the window on its parent's profile moves or marks read the message of the
// subject and lives on until the parent's proxy kills it at the change's command.
TEST(ChangePipelineChild, ChangesUntilKilled) {
    if (!testing::ChildRole()) GTEST_SKIP() << "a child's part, started by the kill test";
    TlsTrust::TrustForTests(testing::ChildValue("CA"));
    LiveWindow w{std::filesystem::path(testing::ChildValue("ROOT"))};
    Inbox& inbox = w.Make();
    inbox.StartFeature().startHooks.Receive = [] {};
    ASSERT_TRUE(w.Start(false));
    ListFolder(inbox, FolderSlot::Inbox);
    const std::optional<Header> row = Shown(inbox, testing::ChildValue("SUBJECT"));
    ASSERT_TRUE(row && row->Unread);
    Header changed = *row;
    if (testing::ChildValue("CHANGE") == "move") changed.Folder = FolderSlot::Archive;
    else changed.Unread = false;
    inbox.Changes().ApplyMailChanges({{*row, changed}});
    WaitUntil([] { return false; }, 30'000);
    // Still alive here: the parent sees a plain exit and fails.
}

// Archiving a Gmail INBOX thread from its head takes the messages folded under it along, in one
// server batch of Gmail's own archive (the label store of X-GM-EXT-1), and the INBOX rows leave the store.
// The server is a scripted Gmail on loopback; the rows come from the store as the list shows them.
TEST(ChangePipeline, AGmailArchiveTakesTheThreadsFoldedMessagesAlong) {
    static const testing::TestCa::Issued certificate = MailPeers::Get().authority.Issue("gmail", {"DNS:imap.gmail.com"});
    testing::GmailImap server(certificate, {.Inbox = {1, 2, 3}, .Move = false});
    TlsTrust::RouteForTests("imap.gmail.com", 993, server.Port());
    LiveWindow w;
    // No start-up check (the scripted server answers only what changes need): rate 3 is "never".
    w.Seed({{GoogleMail::ProfileFor("dan@gmail.com"), "secret"}},
           {{AccountCache::ConversationSetting(0), 1}, {"mail.0.rate", 3}});
    {
        AccountCache store(w.Profile());
        MergeBatch batch;
        for (std::uint32_t uid : {1u, 2u, 3u}) {
            CachedMail mail;
            mail.Info.Key = MessageKey{7, uid, "INBOX"}.Text();
            mail.Info.Date = 100 * uid;
            mail.Info.From = "eve@example.test";
            mail.Info.MessageId = "<g" + std::to_string(uid) + "@x>";
            mail.Subject = "fil-" + std::to_string(uid);
            batch.Added.push_back(mail);
            batch.Threads[mail.Info.Key] = 4242;
        }
        store.Merge(MailFolder{0, "INBOX", FolderSlot::Inbox, 0, 0, u'/', {}}, batch);
    }
    ConnectionPool::ClearAll();
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start(false));
    ListFolder(inbox, FolderSlot::Inbox);
    std::optional<Header> head = Shown(inbox, "fil-3");
    ASSERT_TRUE(head);
    ASSERT_EQ(head->ConversationSize, 3);
    ASSERT_EQ(head->GmailArchiveReplies().size(), 2u);
    Header archived = *head;
    archived.Folder = FolderSlot::Archive;
    ASSERT_TRUE(Apply(inbox, {{*head, archived}}));
    ASSERT_TRUE(WaitUntil([&] { return Idle(inbox); }));
    EXPECT_TRUE(server.Inbox().empty()) << "the whole thread left the INBOX";
    std::size_t stores = 0;
    for (const std::string& line : server.Lines())
        if (line.find("X-GM-LABELS") != std::string::npos) ++stores;
    EXPECT_EQ(stores, 1u) << "one server batch for the head and its folded messages";
    EXPECT_TRUE(Stored(inbox, FolderSlot::Inbox).empty());
    EXPECT_TRUE(inbox.List().ShownRows().empty() || !Shown(inbox, "fil-3"));
    const auto captions = w.Captions();
    EXPECT_TRUE(std::none_of(captions.begin(), captions.end(),
                             [](const std::string& c) { return c.find("non confirmée") != std::string::npos; }));
    TlsTrust::RouteForTests("imap.gmail.com", 993, 0);
}

}  // namespace
}  // namespace tarnwick
