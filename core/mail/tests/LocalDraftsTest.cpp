#include "mail/LocalDrafts.h"

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

Profile Alice() {
    Profile p;
    p.Address = "alice@example.test";
    p.Incoming = Endpoint{"localhost", 993, false, p.Address};
    p.Outgoing = Endpoint{"localhost", 465, false, p.Address};
    return p;
}

struct Drafts {
    testing::ProfileStore profile{Alice()};
    LocalDrafts drafts{*profile.cache};
    int account = static_cast<int>(profile.Count("SELECT id FROM accounts"));

    DraftHeader Header(std::string id, std::optional<std::string> remote = std::nullopt) const {
        return DraftHeader{std::move(id), account, "Objet", std::move(remote), false, std::nullopt, false};
    }
    std::string Column(const std::string& id, const std::string& column) const {
        return profile.cache->Open()
            .ScalarText("SELECT coalesce(" + column + ",'NULL') FROM draft_recovery_v1 WHERE id='" + id + "'")
            .value_or("no row");
    }
};

DraftContent Letter(std::string body) {
    DraftContent c;
    c.To = "bob@example.test";
    c.Cc = c.Bcc = "";
    c.Body = std::move(body);
    c.Styles = Bytes();
    c.Files.emplace();
    c.Photos.emplace();
    return c;
}

const std::string kA(32, 'a'), kB(32, 'b'), kC(32, 'c');

std::string KeyIn(std::uint32_t validity, std::uint32_t uid, const std::string& path) {
    return MessageKey{validity, uid, path}.Text();
}

TEST(LocalDrafts, CopiesAreListedNewestFirstAndFollowTheirAccountByAddress) {
    Drafts d;
    d.drafts.Save(d.Header(kB), Letter("b"));
    d.drafts.Save(d.Header(kA), Letter("a"));
    d.drafts.Save(d.Header(kC), Letter("c"));
    d.profile.cache->Open().Execute("UPDATE draft_recovery_v1 SET changed=5 WHERE id<>'" + kC + "'");
    std::vector<std::string> ids;
    for (const DraftHeader& h : d.drafts.Headers()) ids.push_back(h.Id);
    EXPECT_EQ(ids, (std::vector<std::string>{kC, kA, kB}));
    EXPECT_EQ(d.drafts.Read(kA, d.account).Body, "a");
    EXPECT_THROW(d.drafts.Read(kA, d.account + 1), InvalidDataException);

    // The account goes away and comes back with its address in another case.
    d.profile.cache->Open().Execute("UPDATE accounts SET address='other@example.test'");
    EXPECT_TRUE(d.drafts.Headers().empty());
    d.profile.cache->Open().Execute("UPDATE accounts SET address='ALICE@Example.test'");
    EXPECT_EQ(d.drafts.Headers().size(), 3u);

    // An unknown account id leaves no row.
    EXPECT_THROW(d.drafts.Save(DraftHeader{std::string(32, 'd'), d.account + 9}, Letter("x")), SqliteException);
}

TEST(LocalDrafts, OneUnreadableCopyIsSkippedAndReportedWhileTheOthersAreListed) {
    Drafts d;
    d.drafts.Save(d.Header(kA), Letter("a"));
    d.drafts.Save(d.Header(kB), Letter("b"));
    d.profile.cache->Open().Execute("UPDATE draft_recovery_v1 SET imap_pending='{' WHERE id='" + kA + "'");
    int skipped = 0;
    auto headers = d.drafts.Headers([&](std::exception_ptr) { ++skipped; });
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].Id, kB);
    EXPECT_EQ(skipped, 1);
}

TEST(LocalDrafts, EachStepMovesTheRowOnlyFromTheStateTheCallerSaw) {
    Drafts d;
    const std::string old = KeyIn(7, 3, "Drafts"), fresh = KeyIn(7, 4, "Drafts");
    const DraftUpload upload{"Drafts", 7, "<m@x>", "AB"};
    d.drafts.Save(d.Header(kA, old), Letter("v1"));

    // Begin: only under the remote key the caller saw, and once.
    EXPECT_THROW(d.drafts.BeginUpload(kA, d.account, std::nullopt, upload), InvalidOperationException);
    EXPECT_THROW(d.drafts.BeginUpload(kA, d.account + 1, old, upload), InvalidOperationException);
    d.drafts.BeginUpload(kA, d.account, old, upload);
    EXPECT_THROW(d.drafts.BeginUpload(kA, d.account, old, upload), InvalidOperationException);
    EXPECT_EQ(d.drafts.Headers().at(0).Upload, upload);

    // While the upload is pending the content may change, the remote key may not.
    EXPECT_THROW(d.drafts.Save(d.Header(kA, fresh), Letter("v2")), InvalidOperationException);
    EXPECT_EQ(d.drafts.Read(kA, d.account).Body, "v1");
    d.drafts.Save(d.Header(kA, old), Letter("v2"));
    EXPECT_EQ(d.drafts.Read(kA, d.account).Body, "v2");
    EXPECT_EQ(d.drafts.Headers().at(0).Upload, upload);

    // Confirm: the key must belong to the marker's folder and UIDVALIDITY, and the marker must match.
    EXPECT_THROW(d.drafts.ConfirmUpload(kA, upload, KeyIn(7, 4, "Other")), InvalidDataException);
    EXPECT_THROW(d.drafts.ConfirmUpload(kA, upload, KeyIn(8, 4, "Drafts")), InvalidDataException);
    EXPECT_THROW(d.drafts.ConfirmUpload(kA, DraftUpload{"Drafts", 7, "<n@x>", "AB"}, fresh), InvalidOperationException);
    d.drafts.ConfirmUpload(kA, upload, fresh);
    EXPECT_THROW(d.drafts.ConfirmUpload(kA, upload, fresh), InvalidOperationException);
    DraftHeader confirmed = d.drafts.Headers().at(0);
    EXPECT_EQ(confirmed.RemoteKey, fresh);
    EXPECT_FALSE(confirmed.Upload);

    // Abandon: an upload that never reached the server drops its marker alone, under that marker only.
    const DraftUpload lost{"Drafts", 7, "<l@x>", "CD"};
    d.drafts.BeginUpload(kA, d.account, fresh, lost);
    EXPECT_THROW(d.drafts.AbandonUpload(kA, upload), InvalidOperationException);
    d.drafts.AbandonUpload(kA, lost);
    EXPECT_THROW(d.drafts.AbandonUpload(kA, lost), InvalidOperationException);
    EXPECT_EQ(d.drafts.Headers().at(0).RemoteKey, fresh);
    EXPECT_FALSE(d.drafts.Headers().at(0).Upload);

    // A send begins: the copy is uncertain and starts no upload any more.
    EXPECT_THROW(d.drafts.SetSubmissionPending(kB), InvalidOperationException);
    d.drafts.SetSubmissionPending(kA);
    EXPECT_TRUE(d.drafts.Headers().at(0).Uncertain);
    EXPECT_THROW(d.drafts.BeginUpload(kA, d.account, fresh, upload), InvalidOperationException);

    // Deleting remembers the removal once; a second delete is no error.
    d.drafts.Delete(kA);
    d.drafts.Delete(kA);
    EXPECT_EQ(d.Column(kA, "id"), "no row");
    EXPECT_EQ(d.profile.Count("SELECT count(*) FROM restore_exclusions_v1"), 1);
}

TEST(LocalDrafts, RestoredCopiesStayOnThisDevice) {
    Drafts d;
    DraftHeader restored = d.Header(kA);
    restored.Restored = true;
    d.drafts.Save(restored, Letter("r"));
    EXPECT_THROW(d.drafts.BeginUpload(kA, d.account, std::nullopt, DraftUpload{"Drafts", 1, "<m@x>", "AB"}),
                 InvalidOperationException);
    DraftHeader withKey = d.Header(kA, KeyIn(1, 1, "Drafts"));
    EXPECT_THROW(d.drafts.Save(withKey, Letter("s")), InvalidOperationException);  // refused by the row
    withKey.Restored = true;
    EXPECT_THROW(d.drafts.Save(withKey, Letter("s")), InvalidOperationException);  // refused by the header
    EXPECT_EQ(d.Column(kA, "remote"), "NULL");
    d.drafts.Save(d.Header(kA), Letter("s"));  // a later copy keeps the flag
    EXPECT_TRUE(d.drafts.Headers().at(0).Restored);
}

TEST(LocalDrafts, TheCachedDraftsListTakesOnlyItsOwnFoldersKeys) {
    Drafts d;
    MailFolder drafts{d.account, "Drafts", FolderSlot::Drafts};
    MailFolder inbox{d.account, "INBOX", FolderSlot::Inbox};
    EXPECT_THROW(d.drafts.UpdateCachedList(inbox, std::nullopt, std::nullopt), InvalidOperationException);
    EXPECT_THROW(d.drafts.UpdateCachedList(drafts, KeyIn(1, 1, "INBOX"), std::nullopt), InvalidOperationException);
    d.drafts.UpdateCachedList(drafts, std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace tarnwick
