// Copying server messages into the local archive from the real window, offscreen, against Dovecot: a
// cached message is verified (and again when it is already there), a group stops at its first failure
// while the next group goes on, a POP3 message copies only from the cache, signing the account out
// stops its group at the next row, the menu item is disabled while a copy runs, and the archive page's
// list shows the new rows when the job ends. The messages stay on the server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <algorithm>

#include "shell/ListView.h"
#include "archive/InboxArchiveCopy.h"
#include "base/Crypto.h"
#include "archive/LocalArchiveCopy.h"
#include "base/Encoding.h"
#include "selection/InboxMessageMenu.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "shell/StartView.h"
#include "store/ListCursor.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

std::string Message(const std::string& user, const std::string& subject) {
    return "From: Dana <dana@example.test>\r\nTo: " + user + "\r\nSubject: " + subject +
           "\r\nDate: Thu, 31 Dec 2026 09:00:00 +0100\r\nMessage-ID: <" + subject + "." + user +
           ">\r\n\r\nBonjour.\r\n";
}

struct CopyWindow : LiveWindow {
    explicit CopyWindow(const std::vector<tarnwick::Profile>& accounts) {
        std::vector<std::pair<tarnwick::Profile, std::string>> seeded;
        for (const tarnwick::Profile& p : accounts) seeded.emplace_back(p, "secret");
        Seed(seeded);
        Make();
        EXPECT_TRUE(Start());
    }
    // The stored rows of a folder, in the order of the subjects asked for.
    std::vector<Header> Rows(int account, FolderSlot slot, const std::vector<std::string>& subjects) const {
        const std::vector<Header> listed =
            inbox->Store()->Search(account, "", ListCursor::First(), slot, ListTab::All, "", false, 0);
        std::vector<Header> rows;
        for (const std::string& subject : subjects) {
            const auto found = std::find_if(listed.begin(), listed.end(), [&](const Header& h) { return h.Subject == subject; });
            EXPECT_NE(found, listed.end()) << subject;
            if (found != listed.end()) rows.push_back(*found);
        }
        return rows;
    }
    InboxArchiveCopy& Copier() const { return inbox->ArchiveCopy(); }
    // Runs a copy to its end and gives the result notice.
    std::string Copy(const std::vector<Header>& rows) {
        ClearNotices();
        Copier().CopyToArchive(rows);
        EXPECT_TRUE(Copier().CopyRunning());
        EXPECT_TRUE(WaitUntil([&] { return !Copier().CopyRunning(); }, 30'000));
        const std::vector<std::string> shown = Captions();
        return shown.empty() ? std::string("<none>") : shown.back();
    }
    std::vector<std::string> Archived() const {
        std::vector<std::string> subjects;
        SqliteConnection c = inbox->Store()->Open();
        SqliteStatement s = c.Prepare("SELECT subject FROM local_mail_v1 ORDER BY subject");
        while (s.Step()) subjects.push_back(s.Text(0));
        return subjects;
    }
    void Cache(const Header& row, const std::optional<std::string>& raw) const {
        SqliteConnection c = inbox->Store()->Open();
        SqliteStatement s = c.Prepare("UPDATE messages SET raw=$raw WHERE id=$id");
        s.Bind("$id", row.Id);
        if (raw) s.BindBlob("$raw", std::span(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
        else s.BindNull("$raw");
        s.Run();
    }
};

const MailPeers& Peers() { return MailPeers::Get(); }

void Deliver(const std::string& user, const std::string& subject, const std::string& folder = "INBOX") {
    Peers().dovecot.Deliver(user, folder, Message(user, subject));
}

TEST(ArchiveCopy, ACachedMessageIsVerifiedAndAgainWhenAlreadyArchived) {
    Deliver("alice@example.test", "copie-cache");
    CopyWindow w({Account("alice")});
    const std::vector<Header> rows = w.Rows(0, FolderSlot::Inbox, {"copie-cache"});
    ASSERT_EQ(rows.size(), 1u);
    // A cached copy that differs from the server's proves the cache is what was copied.
    const std::string cached = Message("alice@example.test", "copie-cache") + "Mis en cache.\r\n";
    w.Cache(rows[0], cached);
    EXPECT_EQ(w.Copy(rows), "Copie vérifiée dans les archives locales.");
    EXPECT_EQ(w.Copy(rows), "Copie vérifiée dans les archives locales.");
    EXPECT_EQ(w.Archived(), std::vector<std::string>{"copie-cache"});
    const Sha256Digest digest = Sha256(std::span(reinterpret_cast<const std::uint8_t*>(cached.data()), cached.size()));
    const Bytes stored = w.inbox->Store()->ArchivedMessage(HexUpper(digest));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), cached);
}

// The row menu opens its row, which the reader marks read after its delay: the item still copies the
// message it was built for, whose flags changed meanwhile.
TEST(ArchiveCopy, TheRowMenuCopiesItsMessageAfterTheReaderMarkedItRead) {
    Deliver("alice@example.test", "lu-entre-temps");
    CopyWindow w({Account("alice")});
    const std::vector<Header> rows = w.Rows(0, FolderSlot::Inbox, {"lu-entre-temps"});
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].Unread);
    std::optional<std::vector<MessageMenuEntry>> items = w.inbox->MessageMenu().RowOptions(rows[0]);
    ASSERT_TRUE(items);
    const auto copy = std::find_if(items->begin(), items->end(), [](const MessageMenuEntry& item) {
        return item.Label == "Copier dans les archives locales";
    });
    ASSERT_NE(copy, items->end());
    ASSERT_TRUE(WaitUntil([&] {
        const std::optional<Header>& open = w.inbox->List().ReaderMessage();
        return open && open->Id == rows[0].Id && !open->Unread;
    }, 15'000));
    w.ClearNotices();
    copy->Action();
    ASSERT_TRUE(w.Copier().CopyRunning());
    ASSERT_TRUE(WaitUntil([&] { return !w.Copier().CopyRunning(); }, 30'000));
    EXPECT_EQ(w.Captions().back(), "Copie vérifiée dans les archives locales.");
    EXPECT_EQ(w.Archived(), std::vector<std::string>{"lu-entre-temps"});
}

TEST(ArchiveCopy, AGroupStopsAtItsFirstFailureAndTheNextGroupGoesOn) {
    for (const char* subject : {"groupe-1", "groupe-2", "groupe-3", "groupe-4"}) Deliver("alice@example.test", subject);
    Deliver("alice@example.test", "ailleurs", "Junk");
    CopyWindow w({Account("alice")});
    std::vector<Header> inbox = w.Rows(0, FolderSlot::Inbox, {"groupe-1", "groupe-2", "groupe-3", "groupe-4"});
    const std::vector<Header> junk = w.Rows(0, FolderSlot::Junk, {"ailleurs"});
    ASSERT_EQ(inbox.size(), 4u);
    ASSERT_EQ(junk.size(), 1u);
    // The second message goes from the server after it was listed: its download fails.
    Peers().dovecot.Doveadm({"expunge", "-u", "alice@example.test", "mailbox", "INBOX", "header", "Subject", "groupe-2"});
    EXPECT_EQ(w.Copy({inbox[0], inbox[1], inbox[2]}),
              "1 copies sur 3 vérifiées. Les messages d’origine restent en place.");
    EXPECT_EQ(w.Archived(), std::vector<std::string>{"groupe-1"});  // the third was not attempted
    // With the third in another folder, its group is copied.
    EXPECT_EQ(w.Copy({inbox[3], inbox[1], junk[0]}),
              "2 copies sur 3 vérifiées. Les messages d’origine restent en place.");
    EXPECT_EQ(w.Archived(), (std::vector<std::string>{"ailleurs", "groupe-1", "groupe-4"}));
    EXPECT_EQ(Peers().Count("alice@example.test", "INBOX") >= 3, true);
    for (const char* subject : {"groupe-1", "groupe-3", "groupe-4"}) {
        std::string out;
        Peers().dovecot.Doveadm({"search", "-u", "alice@example.test", "mailbox", "INBOX", "header", "Subject", subject}, &out);
        EXPECT_FALSE(out.empty()) << subject << " stays on the server";
    }
}

TEST(ArchiveCopy, APopMessageCopiesOnlyFromTheCache) {
    Deliver("bob@example.test", "pop-garde");
    Deliver("bob@example.test", "pop-oublie");
    CopyWindow w({Account("bob", true)});
    ASSERT_TRUE(WaitUntil([&] { return w.Rows(0, FolderSlot::Inbox, {"pop-garde", "pop-oublie"}).size() == 2; }, 30'000));
    const std::vector<Header> rows = w.Rows(0, FolderSlot::Inbox, {"pop-garde", "pop-oublie"});
    ASSERT_TRUE(LocalArchiveCopy::ArchiveSource(*w.inbox->Store(), rows[0], true)) << "POP3 keeps the raw text";
    w.Cache(rows[1], std::nullopt);
    EXPECT_EQ(w.Copy({rows[0]}), "Copie vérifiée dans les archives locales.");
    EXPECT_EQ(w.Copy({rows[1]}), "0 copies sur 1 vérifiées. Les messages d’origine restent en place.");
    EXPECT_EQ(w.Archived(), std::vector<std::string>{"pop-garde"});
}

TEST(ArchiveCopy, SigningOutStopsTheGroupAtTheNextRowAndTheMenuWaitsForTheEnd) {
    for (const char* subject : {"sortie-1", "sortie-2", "sortie-3"}) Deliver("carol@example.test", subject);
    CopyWindow w({Account("carol")});
    const std::vector<Header> rows = w.Rows(0, FolderSlot::Inbox, {"sortie-1", "sortie-2", "sortie-3"});
    ASSERT_EQ(rows.size(), 3u);
    w.inbox->Go(pages::kLocalArchives);
    w.ClearNotices();
    w.Copier().CopyToArchive(rows);
    ASSERT_TRUE(w.Copier().CopyRunning());
    EXPECT_EQ(w.Captions(), std::vector<std::string>{"Copie et vérification… 0 / 3"});
    // The first copy is on its way; the account signs out before the second starts.
    w.inbox->StartFeature().ForgetSecret(0);
    // A menu built meanwhile offers the item disabled; a second job does not start.
    const MessageMenuEntry item = w.Copier().LocalArchiveOption({rows[2]});
    EXPECT_FALSE(item.Enabled);
    std::unique_ptr<QMenu> menu(BuildMenu(*w.inbox, {item}, nullptr));
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* action = menu->actions().front();
    EXPECT_FALSE(action->isEnabled());
    EXPECT_EQ(w.Copier().DisabledCopyItems().size(), 1u);
    action->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !w.Copier().CopyRunning(); }, 30'000));
    EXPECT_TRUE(action->isEnabled());
    EXPECT_TRUE(w.Copier().DisabledCopyItems().empty());
    // The progress card is gone with the job.
    EXPECT_EQ(w.Captions(), std::vector<std::string>{"1 copies sur 3 vérifiées. Les messages d’origine restent en place."});
    EXPECT_EQ(w.Archived(), std::vector<std::string>{"sortie-1"});
    // The archive page, in its list view, shows the new row.
    EXPECT_TRUE(WaitUntil([&] {
        int shown = 0;
        for (auto* row : w.inbox->findChildren<QAbstractButton*>("ArchiveRow")) shown += row->isVisibleTo(w.inbox.get());
        return shown == 1;
    }, 5'000));
    EXPECT_FALSE(w.Copier().LocalArchiveOption({rows[2]}).Built);
}

TEST(ArchiveCopy, AnotherProfileStoreStopsTheJobWithoutAResult) {
    for (const char* subject : {"profil-1", "profil-2"}) Deliver("alice@example.test", subject);
    CopyWindow w({Account("alice")});
    const std::vector<Header> rows = w.Rows(0, FolderSlot::Inbox, {"profil-1", "profil-2"});
    ASSERT_EQ(rows.size(), 2u);
    const std::shared_ptr<AccountCache> first = w.inbox->Store();
    TempDirectory other;
    w.ClearNotices();
    w.Copier().CopyToArchive(rows);
    w.inbox->StartFeature().AdoptStore(std::make_shared<AccountCache>(other.path() / "mail"));
    ASSERT_TRUE(WaitUntil([&] { return !w.Copier().CopyRunning(); }, 30'000));
    EXPECT_TRUE(w.Captions().empty());
    SqliteConnection c = first->Open();
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM local_mail_v1"), 1);  // the copy on its way, not the next
}

}  // namespace
}  // namespace tarnwick
