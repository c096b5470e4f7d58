// The mail change pipeline on the real window, offscreen, against Dovecot: flags and moves show at once
// and reach the server, moves gathered into one commit, the mail lock shared with the check, the trash
// undo, a failed move coming back with its notice, POP3 rows changed in the store only, a row whose
// stored key changed meanwhile, and the quiet read mark replacing one row.
#include <gtest/gtest.h>

#include <QListView>
#include <QTest>
#include <algorithm>

#include "mail/MailTransport.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"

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
    inbox.Navigate(folder, ListTab::All, 0, [&] { shown = true; });
    ASSERT_TRUE(WaitUntil([&] { return shown; }));
}

std::optional<Header> Shown(Inbox& inbox, const std::string& subject) {
    for (const Header& row : inbox.ShownRows())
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
    inbox.ApplyMailChanges(pairs, quiet, [&] { ended = true; });
    return WaitUntil([&] { return ended; });
}

bool Idle(Inbox& inbox) {
    return inbox.ChangingKeys().empty() && inbox.ReadingKeys().empty() && inbox.MovingKeys().empty() &&
           inbox.mailLock.Available() == 1 && !inbox.Loading();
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
        inbox->gatherMs = 100;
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
    int ended = 0;
    for (const char* subject : {"move-a", "move-b", "move-c"}) {
        std::optional<Header> moving = Shown(inbox, subject);
        ASSERT_TRUE(moving) << subject;
        Header moved = *moving;
        moved.Folder = FolderSlot::Archive;
        inbox.ApplyMailChanges({{*moving, moved}}, false, [&] { ++ended; });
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
    inbox.ApplyMailChanges({{*row, moved}}, false, [&] { ended = true; });
    ASSERT_TRUE(WaitUntil([&] { return inbox.movesWaiting->load() == 1; }));
    QTest::qWait(200);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(Searched("INBOX", "held-a", "ALL"));
    inbox.mailLock.Release();
    ASSERT_TRUE(WaitUntil([&] { return ended && Idle(inbox); }));
    EXPECT_EQ(inbox.movesWaiting->load(), 0);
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
    inbox.ApplyMailChanges(pairs, false, [&] { ended = true; });
    EXPECT_FALSE(Shown(inbox, "trash-a"));
    EXPECT_FALSE(Shown(inbox, "trash-b"));
    QTest::qWait(300);
    EXPECT_EQ(f.transports, 0) << "the trash batch waits for the undo decision";
    ASSERT_TRUE(inbox.NoticeModel().PendingTrashUndo);
    inbox.UndoNotice(inbox.NoticeModel().PendingTrashUndo);
    ASSERT_TRUE(WaitUntil([&] { return ended && Idle(inbox); }));
    EXPECT_TRUE(Shown(inbox, "trash-a"));
    EXPECT_TRUE(Shown(inbox, "trash-b"));
    EXPECT_EQ(f.transports, 0);
    EXPECT_TRUE(Searched("INBOX", "trash-a", "ALL"));

    // Without undo the card runs out and the batch goes to the server.
    ended = false;
    inbox.ApplyMailChanges(pairs, false, [&] { ended = true; });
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
    inbox.ApplyMailChanges({{*row, moved}});
    EXPECT_FALSE(Shown(inbox, "lost-a"));
    ASSERT_TRUE(WaitUntil([&] { return Idle(inbox) && Shown(inbox, "lost-a"); }));
    const auto captions = f.w.Captions();
    EXPECT_TRUE(std::any_of(captions.begin(), captions.end(), [](const std::string& c) {
        return c.starts_with("Modification non confirmée. ");
    }));
    EXPECT_TRUE(Searched("INBOX", "lost-a", "ALL"));
    EXPECT_TRUE(inbox.MovingKeys().empty() && inbox.ChangingKeys().empty()) << "the keys are released";
    MailPeers::Get().dovecot.Doveadm({"mailbox", "create", "-u", kAlice, "Projets"});
}

TEST(ChangePipeline, PopRowsChangeInTheStoreAndAStaleRowIsRefused) {
    MailPeers::Get().Deliver("carol@example.test", "pop-a");
    Fixture f({});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    bool shown = false;
    inbox.Navigate(FolderSlot::Inbox, ListTab::All, 2, [&] { shown = true; });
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
    const int generation = inbox.LoadGeneration();
    inbox.ApplyMailChanges({{stale, unstarred}});
    ASSERT_TRUE(WaitUntil([&] { return Idle(inbox) && inbox.LoadGeneration() != generation; }));
    const auto captions = f.w.Captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(),
                        "Modification non confirmée. Message modifié entre-temps."),
              captions.end());
    EXPECT_TRUE(Shown(inbox, "pop-a")->Favorite) << "the stored row stays as it was";
    EXPECT_TRUE(inbox.ChangingKeys().empty());
}

TEST(ChangePipeline, TheQuietReadMarkReplacesOneRowAndCollides) {
    Fixture f({"quiet-a"});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    std::optional<Header> row = Shown(inbox, "quiet-a");
    ASSERT_TRUE(row && row->Unread);
    Header read = *row;
    read.Unread = false;
    const int generation = inbox.LoadGeneration();
    bool ended = false;
    inbox.ApplyMailChanges({{*row, read}}, true, [&] { ended = true; });
    EXPECT_EQ(inbox.ReadingKeys().size(), 1u);
    // A flag change of the same message meanwhile is refused; a server move would be let through.
    Header starred = *row;
    starred.Favorite = true;
    inbox.ApplyMailChanges({{*row, starred}});
    const auto captions = f.w.Captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Modification déjà en cours pour ce message."),
              captions.end());
    ASSERT_TRUE(WaitUntil([&] { return ended && Idle(inbox); }));
    EXPECT_EQ(inbox.LoadGeneration(), generation) << "no reload";
    EXPECT_FALSE(Shown(inbox, "quiet-a")->Unread);
    EXPECT_TRUE(Searched("INBOX", "quiet-a", "SEEN"));
    EXPECT_FALSE(Searched("INBOX", "quiet-a", "FLAGGED"));
}

}  // namespace
}  // namespace tarnwick
