#include <gtest/gtest.h>

#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Mail;

using Progress = std::pair<std::int64_t, std::int64_t>;

class DocumentCacheTest : public testing::MessageStoreTest {
protected:
    MailFolder Folder(int view, int account = 0) {
        MailFolder f;
        f.Account = account;
        f.Path = view == FolderSlot::Inbox ? "INBOX" : "Dossier";
        f.View = view;
        return f;
    }
    void PutAttached(int account, const std::string& key, std::int64_t stamp, int folder) {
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

TEST_F(DocumentCacheTest, ProgressCountsServerMessagesOnly) {
    store.Put(0, Mail("7:1", 100), FolderSlot::Inbox);
    store.Put(0, Mail(MailFolder{0, "Dossier"}.Key(7, 2), 100), 100);
    store.Put(0, Mail("pop:abc", 100), FolderSlot::Inbox);
    store.Put(0, Mail("sent:<x@example.test>", 100), FolderSlot::Sent);
    EXPECT_EQ(store.DocumentProgress(0), Progress(0, 2));
    store.Open().Execute("INSERT INTO mail_documents(message_id,html,images) SELECT id,NULL,'{}' FROM messages "
                         "WHERE remote='7:1'");
    EXPECT_EQ(store.DocumentProgress(0), Progress(1, 2));
    EXPECT_EQ(store.DocumentProgress(1), Progress(0, 0));
}

}  // namespace
}  // namespace tarnwick
