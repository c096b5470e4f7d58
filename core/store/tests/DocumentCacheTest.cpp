#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include "base/Errors.h"
#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"
#include "store/MessageKey.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Mail;

using Progress = std::pair<std::int64_t, std::int64_t>;

class DocumentCacheTest : public testing::MessageStoreTest {
protected:
    MailFolder Folder(FolderSlot view, int account = 0) {
        MailFolder f;
        f.Account = account;
        f.Path = view == FolderSlot::Inbox ? "INBOX" : "Dossier";
        f.View = view;
        return f;
    }
    void PutAttached(int account, const std::string& key, std::int64_t stamp, FolderSlot folder) {
        CachedMail m = Mail(key, stamp);
        m.Info.Attached = true;
        store.Put(account, m, folder);
    }
};

TEST_F(DocumentCacheTest, MissingListsFollowTheIndexAndTheFolder) {
    for (int i = 1; i <= 60; ++i) PutAttached(0, "7:" + std::to_string(i), 1000 + i, FolderSlot::Inbox);
    store.Put(0, Mail("7:99", 5000), FolderSlot::Inbox);  // no attachment: never missing
    PutAttached(0, "8:1", 100, FolderSlot::Junk);

    const auto missing = store.MissingAttachments(Folder(FolderSlot::Inbox));
    ASSERT_EQ(missing.size(), 50u);
    EXPECT_TRUE(missing.contains("7:60"));
    EXPECT_FALSE(missing.contains("7:10"));  // the 50 newest only
    EXPECT_TRUE(store.MissingAttachments(Folder(FolderSlot::Junk)).empty());
    EXPECT_EQ(store.MissingGmailFileIds(Folder(FolderSlot::Inbox)).size(), 60u);

    // An empty list marks the message as indexed; a Gmail id takes it off the other list.
    MergeBatch batch;
    batch.Attachments["7:60"] = {};
    batch.Attachments["7:59"] = {FilePart{"a.pdf", "application/pdf"}};
    batch.GmailIds["7:60"] = 42;
    store.Merge(Folder(FolderSlot::Inbox), batch);
    const auto after = store.MissingAttachments(Folder(FolderSlot::Inbox));
    EXPECT_FALSE(after.contains("7:60"));
    EXPECT_FALSE(after.contains("7:59"));
    EXPECT_TRUE(after.contains("7:10"));
    EXPECT_FALSE(store.MissingGmailFileIds(Folder(FolderSlot::Inbox)).contains("7:60"));
}

// The kept set of rows waiting for their names answers like the query over every attached row, whatever
// writes come after the rows (hand-written ones too).
TEST_F(DocumentCacheTest, MissingAttachmentsFollowEveryWrite) {
    for (int i = 1; i <= 8; ++i) PutAttached(i % 2, "7:" + std::to_string(i), 1000 + i, FolderSlot::Inbox);
    SqliteConnection c = store.Open();
    auto expected = [&](int account, FolderSlot slot) {
        SqliteStatement s = c.Prepare(
            "SELECT remote FROM messages m WHERE account=$a AND folder=$f AND attached=1 AND raw IS NULL AND NOT EXISTS"
            "(SELECT 1 FROM attachment_index_v1 WHERE message_id=m.id)");
        s.Bind("$a", account).Bind("$f", slot);
        std::unordered_set<std::string> keys;
        while (s.Step()) keys.insert(s.Text(0));
        return keys;
    };
    const std::vector<std::string> writes = {
        "INSERT INTO attachment_index_v1 SELECT id,0,'a.pdf','application/pdf' FROM messages WHERE remote IN ('7:1','7:2')",
        "DELETE FROM attachment_index_v1 WHERE message_id=(SELECT id FROM messages WHERE remote='7:1')",
        "UPDATE messages SET raw=x'41' WHERE remote='7:3'",
        "UPDATE messages SET raw=NULL WHERE remote='7:3'",
        "UPDATE messages SET attached=0 WHERE remote='7:4'",
        "UPDATE messages SET folder=3,stamp=5 WHERE remote='7:5'",
        "UPDATE messages SET account=1 WHERE remote='7:6'",
        "DELETE FROM messages WHERE remote='7:7'",
        "INSERT INTO messages(account,remote,stamp,folder,attached) VALUES(0,'7:hand',7,0,1)",
    };
    for (const std::string& write : writes) {
        c.Execute(write);
        for (int account : {0, 1})
            for (FolderSlot slot : {FolderSlot::Inbox, FolderSlot::Archive})
                EXPECT_EQ(store.MissingAttachments(Folder(slot, account)), expected(account, slot)) << write;
    }
}

TEST_F(DocumentCacheTest, ProgressCountsServerMessagesOnly) {
    store.Put(0, Mail("7:1", 100), FolderSlot::Inbox);
    store.Put(0, Mail(MessageKey{7, 2, "Dossier"}.Text(), 100), FolderSlot{100});
    store.Put(0, Mail("pop:abc", 100), FolderSlot::Inbox);
    store.Put(0, Mail("sent:<x@example.test>", 100), FolderSlot::Sent);
    EXPECT_EQ(store.DocumentProgress(0), Progress(0, 2));
    store.Open().Execute("INSERT INTO mail_documents(message_id,html,images) SELECT id,NULL,'{}' FROM messages "
                         "WHERE remote='7:1'");
    EXPECT_EQ(store.DocumentProgress(0), Progress(1, 2));
    EXPECT_EQ(store.DocumentProgress(1), Progress(0, 0));
}

// Accounts 0 (IMAP), 1 (Gmail) and 2 (POP3) of the message fixture.
class DocumentStore : public testing::MessageStoreTest {
protected:
    Header Row(int account, const std::string& key, FolderSlot folder = FolderSlot::Inbox, std::int64_t stamp = 1, bool attached = false,
               const std::string& raw = {}) {
        CachedMail mail = testing::Mail(key, stamp);
        mail.Info.Attached = attached;
        if (!raw.empty()) mail.Original = std::make_shared<const Bytes>(raw.begin(), raw.end());
        store.Put(account, mail, folder);
        Header row;
        row.Account = account;
        row.Id = IdOf(account, key);
        row.Folder = folder;
        row.Real = mail.Info;
        row.Mailbox = store.Accounts()[static_cast<std::size_t>(account)];
        return row;
    }
    static MailDocument Document(std::string text, std::optional<std::string> html,
                                 std::vector<std::pair<std::string, std::string>> images = {}) {
        MailDocument d;
        d.Text = std::move(text);
        d.Html = std::move(html);
        for (auto& [key, url] : images) d.Images->Add(key, url);
        return d;
    }
};

const std::string kPopSource =
    "From: a@example.test\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Bonjour <img src=\"cid:logo@x\"></p>\r\n"
    "--b\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"
    "--b--\r\n";

TEST_F(DocumentStore, StoredDocumentsComeBackOnlyForTheSameRowAndKey) {
    Header a = Row(0, "9:1"), b = Row(0, "9:2"), c = Row(0, "9:3");
    store.Open().Execute("DELETE FROM messages WHERE id=" + std::to_string(b.Id));
    MailDocument withImages = Document("Texte A", "<p>A</p>", {{"cid:z@x", "data:image/png;base64,AA=="},
                                                               {"cid:a@x", "data:image/gif;base64,R0lG"}});
    EXPECT_EQ(store.StoreDocuments(0, {{"9:1", withImages, a.Id},
                                       {"9:2", Document("B", "<p>B</p>"), b.Id},
                                       {"9:3", Document("Texte C", std::nullopt), c.Id}}),
              2);
    EXPECT_EQ(store.StoreDocuments(0, {}), 0);

    std::optional<MailDocument> read = store.GetDocument(a);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Text, "Texte A");  // the body of the message row was rewritten too
    EXPECT_EQ(read->Html, "<p>A</p>");
    EXPECT_EQ(*read->Images, *withImages.Images);  // same keys, values and order
    read = store.GetDocument(c);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Html, std::nullopt);
    EXPECT_TRUE(read->Images->empty());

    // A document under another key (or another account's row with this id) is not the row's document.
    Header rekeyed = a;
    rekeyed.Real->Key = "9:99";
    EXPECT_EQ(store.GetDocument(rekeyed), std::nullopt);
    EXPECT_EQ(store.StoreDocument(rekeyed, Document("x", "<p>x</p>")), 0);
    Header otherAccount = a;
    otherAccount.Account = 1;
    EXPECT_EQ(store.GetDocument(otherAccount), std::nullopt);
    EXPECT_EQ(store.StoreDocument(a, Document("Texte A2", "<p>A2</p>")), 1);
    EXPECT_EQ(store.GetDocument(a)->Html, "<p>A2</p>");
}

TEST_F(DocumentStore, OnlyPopRowsAreReadFromTheirSource) {
    Header imap = Row(0, "9:1", FolderSlot::Inbox, 1, false, kPopSource);
    EXPECT_EQ(store.GetDocument(imap), std::nullopt);

    Header pop = Row(2, "pop:abc", FolderSlot::Inbox, 1, false, kPopSource);
    for (int i = 0; i < 2; ++i) {
        std::optional<MailDocument> d = store.GetDocument(pop);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Text, "Bonjour");
        ASSERT_NE(d->Images->Find("cid:logo@x"), nullptr);
    }
    EXPECT_EQ(Count("SELECT count(*) FROM mail_documents"), 0);  // made again each time, never stored
    EXPECT_EQ(store.GetDocument(Row(2, "pop:none")), std::nullopt);
}

TEST_F(DocumentStore, MissingDocumentsGoFolderByFolderNewestFirst) {
    Header inboxOld = Row(0, "9:1", FolderSlot::Inbox, 100);
    Header inboxNew = Row(0, "9:2", FolderSlot::Inbox, 200);
    Header inboxTie = Row(0, "9:3", FolderSlot::Inbox, 200);
    Header custom = Row(0, "5:1:QQ==", FolderSlot{104}, 300);
    Row(0, "pop:x", FolderSlot::Inbox, 400);
    Row(0, "sent:<m@x>", FolderSlot::Sent, 400);
    Row(1, "9:1", FolderSlot::Inbox, 100);

    using Missing = std::vector<std::pair<std::int64_t, std::string>>;
    EXPECT_EQ(store.MissingDocuments(0), (Missing{{inboxTie.Id, "9:3"}, {inboxNew.Id, "9:2"},
                                                  {inboxOld.Id, "9:1"}, {custom.Id, "5:1:QQ=="}}));
    store.StoreDocument(inboxNew, Document("t", "<p>t</p>"));
    EXPECT_EQ(store.DocumentProgress(0), (std::pair<std::int64_t, std::int64_t>(1, 4)));
    EXPECT_EQ(store.MissingDocuments(0),
              (Missing{{inboxTie.Id, "9:3"}, {inboxOld.Id, "9:1"}, {custom.Id, "5:1:QQ=="}}));
}

TEST_F(DocumentStore, AStoredSourceOrAnEmptyIndexLeavesTheMissingAttachments) {
    MailFolder inbox{1, "INBOX", FolderSlot::Inbox};
    Row(1, "9:1", FolderSlot::Inbox, 1, true);
    Row(1, "9:2", FolderSlot::Inbox, 2, true, kPopSource);  // its source is stored: nothing to fetch
    EXPECT_EQ(store.MissingAttachments(inbox), std::unordered_set<std::string>{"9:1"});
    SqliteConnection c = store.Open();
    {
        SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
        AccountCache::IndexAttachments(t, 1, {{"9:1", {}}});
        t.Commit();
    }
    EXPECT_EQ(c.ScalarText("SELECT ordinal||'/'||name||'/'||media FROM attachment_index_v1"), "-1//");
    EXPECT_TRUE(store.MissingAttachments(inbox).empty());
}

TEST_F(DocumentStore, EmbeddedLogoRespectsItsSizeLimits) {
    auto logoOf = [&](std::vector<std::pair<std::string, std::string>> images) {
        static int uid = 0;
        Header row = Row(0, "9:" + std::to_string(++uid));
        store.StoreDocument(row, Document("t", "<p>t</p>", std::move(images)));
        return store.EmbeddedLogo(row);
    };
    const std::string png = "data:image/png;base64,AA==";
    EXPECT_EQ(logoOf({{"cid:photo", "data:x"}, {"Logo-Entreprise.png", png}, {"cid:logo2", "data:y"}}), png);
    EXPECT_EQ(logoOf({{"cid:FAVICON@x", png}}), png);
    EXPECT_EQ(logoOf({{"cid:photo@x", png}}), std::nullopt);
    // An image of 700,000 characters is too large; a smaller one after it still qualifies.
    EXPECT_EQ(logoOf({{"cid:logo-big", std::string(700'000, 'x')}, {"cid:logo-small", png}}), png);
    EXPECT_EQ(logoOf({{"cid:logo", std::string(700'000, 'x')}}), std::nullopt);
    EXPECT_EQ(logoOf({{"cid:logo", std::string(699'999, 'x')}})->size(), 699'999u);
    // A document whose image text reaches 2,000,000 characters is not searched at all.
    EXPECT_EQ(logoOf({{"cid:logo", png}, {"cid:a", std::string(1'000'000, 'x')}, {"cid:b", std::string(1'000'000, 'x')}}),
              std::nullopt);
    Header none = Row(0, "9:500");
    EXPECT_EQ(store.EmbeddedLogo(none), std::nullopt);
}

TEST_F(DocumentStore, MessageContentGoesWithItsMessage) {
    MailFolder inbox{0, "INBOX", FolderSlot::Inbox};
    Header row = Row(0, "9:1", FolderSlot::Inbox, 1, true);
    store.StoreDocument(row, Document("t", "<p>t</p>"));
    SqliteConnection c = store.Open();
    const std::string id = std::to_string(row.Id);
    c.Execute("INSERT INTO reply_roots VALUES(" + id + ",'root@x');INSERT INTO gmail_threads VALUES(" + id +
              ",'7');INSERT INTO gmail_file_ids_v1 VALUES(" + id + ",'g');INSERT INTO attachment_index_v1 VALUES(" +
              id + ",0,'a.pdf','application/pdf')");
    MergeBatch vanished;
    vanished.Removed = {"9:1"};
    store.Merge(inbox, vanished);
    for (const char* table : {"mail_documents", "reply_roots", "gmail_threads", "gmail_file_ids_v1", "attachment_index_v1"})
        EXPECT_EQ(Count(std::string("SELECT count(*) FROM ") + table), 0) << table;
}

TEST_F(DocumentStore, CacheDriveIsTheDatabaseVolume) {
    Volume volume = store.CacheDrive();
    EXPECT_EQ(volume.Directory(), dir.path());
    struct statvfs st{};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
    EXPECT_GT(volume.AvailableFreeSpace(), 0u);
    EXPECT_LE(volume.AvailableFreeSpace(), static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
}

}  // namespace
}  // namespace tarnwick
