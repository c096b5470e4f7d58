#include <gtest/gtest.h>

#include "calendar/DavJson.h"
#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

ContactCard Card(const std::string& name, const std::string& mail = "") {
    ContactFields fields{{"FN", name}};
    if (!mail.empty()) fields.Set("EMAIL", mail);
    return ContactCard(std::move(fields));
}

DavEntry Cached(const std::string& name, const std::string& url) {
    return {name, "", std::nullopt, std::nullopt, false, ContactCard({{"FN", name}}, url, "\"1\""), std::nullopt};
}

class LocalContacts : public testing::OrganizerStoreTest {
protected:
    std::string Stored() {
        std::string text;
        for (const auto& [id, card, star] : store.LocalContacts())
            text += id + "=" + card.Get("FN") + (star ? "*" : "") + " ";
        return text;
    }
    std::string Trash() {
        std::string text;
        for (const DeletedContact& e : store.DeletedContacts())
            text += e.Account.value_or("local") + ":" + e.Original.value_or("") + "=" + e.Card.Get("FN") +
                    (e.Favorite ? "*" : "") + (e.Confirmed ? "" : "?") + " ";
        return text;
    }
};

TEST_F(LocalContacts, ASecondSaveOfAnIdKeepsItsPlaceWithTheNewCardAndStar) {
    store.SaveLocalContact("a", Card("Anne"), false);
    store.SaveLocalContact("b", Card("Bruno"), true);
    store.SaveLocalContact("a", Card("Anne Martin"), true);
    EXPECT_EQ(Stored(), "a=Anne Martin* b=Bruno* ");
    EXPECT_EQ(Count("SELECT count(*) FROM contacts"), 2);
    // A stored card that does not read ends the listing.
    store.Open().Execute("UPDATE contacts SET card='{' WHERE id='b'");
    EXPECT_THROW(store.LocalContacts(), FormatException);
}

TEST_F(LocalContacts, AVerifiedSaveArrivesIntactOrNotAtAll) {
    const std::string vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Chloé\r\nUID:c-1\r\nEND:VCARD\r\n";
    store.SaveVerifiedContact("c", vcard, true);
    const auto contacts = store.LocalContacts();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(std::get<1>(contacts[0]).Original, vcard);
    EXPECT_EQ(std::get<1>(contacts[0]).Get("FN"), "Chloé");
    EXPECT_TRUE(std::get<2>(contacts[0]));
    // The id is in use: the engine refuses, the stored contact stays.
    EXPECT_THROW(store.SaveVerifiedContact("c", "BEGIN:VCARD\r\nFN:Autre\r\nEND:VCARD\r\n", false), SqliteException);
    // Bytes that are not UTF-8 do not come back as they were given: refused, nothing stored.
    EXPECT_THROW(store.SaveVerifiedContact("d", "BEGIN:VCARD\r\nFN:\xFF\r\nEND:VCARD\r\n", false), InvalidDataException);
    EXPECT_EQ(Stored(), "c=Chloé* ");
}

TEST_F(LocalContacts, AMergeWithACardEditedMeanwhileFailsAndWritesNothing) {
    store.SaveLocalContact("kept", Card("Jean"), false);
    store.SaveLocalContact("gone", Card("Jean D."), true);
    const struct {
        const char* what;
        ContactCard seenKept, seenRemoved;
    } cases[] = {
        {"the removed card was edited", Card("Jean"), Card("Jean D.", "old@x.test")},
        {"the kept card was edited", Card("Jean", "old@x.test"), Card("Jean D.")},
    };
    for (const auto& c : cases) {
        try {
            store.MergeLocalContacts("kept", Card("Jean Dupont"), true, "gone", c.seenKept, c.seenRemoved);
            ADD_FAILURE() << c.what;
        } catch (const InvalidOperationException& e) {
            EXPECT_EQ(e.Message(), "Fiche modifiée.") << c.what;
        }
        EXPECT_EQ(Stored(), "kept=Jean gone=Jean D.* ") << c.what;
        EXPECT_EQ(store.TrashCount(), 0) << c.what;
        EXPECT_FALSE(Remembered("contact", "gone")) << c.what;
    }
    // A removed contact that is gone altogether fails the same way.
    EXPECT_THROW(store.MergeLocalContacts(std::nullopt, Card("x"), false, "none", Card("x"), Card("x")),
                 InvalidOperationException);
}

TEST_F(LocalContacts, AMergeKeepsOneTrashesTheOtherWithItsStoredStarAndRemembersIt) {
    store.SaveLocalContact("kept", Card("Jean"), false);
    store.SaveLocalContact("gone", Card("Jean D."), true);
    store.SaveLocalContact("other", Card("Paul"), false);
    store.MergeLocalContacts("kept", Card("Jean Dupont"), true, "gone", Card("Jean"), Card("Jean D."));
    EXPECT_EQ(Stored(), "kept=Jean Dupont* other=Paul ");
    EXPECT_EQ(Trash(), "local:gone=Jean D.* ");
    EXPECT_TRUE(Remembered("contact", "gone"));

    // A server contact kept: only the local one goes. A local contact kept over a server one: only
    // the update.
    store.MergeLocalContacts(std::nullopt, Card("unused"), false, "other", Card("unused"), Card("Paul"));
    EXPECT_EQ(Trash(), "local:other=Paul local:gone=Jean D.* ");
    store.MergeLocalContacts("kept", Card("Jean Dupont (travail)"), false, std::nullopt, Card("Jean Dupont"),
                             Card("unused"));
    EXPECT_EQ(Stored(), "kept=Jean Dupont (travail) ");
    EXPECT_EQ(store.TrashCount(), 2);
}

TEST_F(LocalContacts, StarsOfServerContactsComeAndGoWithoutErrors) {
    store.SetFavoriteContact(0, "https://dav.test/a.vcf", false);  // clearing a missing mark
    store.SetFavoriteContact(0, "https://dav.test/a.vcf", true);
    store.SetFavoriteContact(0, "https://dav.test/a.vcf", true);
    store.SetFavoriteContact(2, "https://dav.test/a.vcf", true);
    EXPECT_EQ(store.FavoriteContacts(), (std::set<std::pair<int, std::string>>{{0, "https://dav.test/a.vcf"},
                                                                               {2, "https://dav.test/a.vcf"}}));
    store.SetFavoriteContact(0, "https://dav.test/a.vcf", false);
    EXPECT_EQ(store.FavoriteContacts(), (std::set<std::pair<int, std::string>>{{2, "https://dav.test/a.vcf"}}));
    // The marks go with their account.
    store.Open().Execute("DELETE FROM accounts WHERE id=2");
    EXPECT_TRUE(store.FavoriteContacts().empty());
}

TEST_F(LocalContacts, ADeletionCommitReplacesTheCachedListAndDropsTheStarsOfTheDeletedCards) {
    store.SetDav(0, 0, true, std::vector<DavEntry>{Cached("A", "https://dav.test/a"), Cached("B", "https://dav.test/b")});
    store.SetFavoriteContact(0, "https://dav.test/a", true);
    store.SetFavoriteContact(0, "https://dav.test/b", true);
    const std::vector<DavEntry> left{Cached("B", "https://dav.test/b")};
    store.CommitContactDeletion(0, left, std::vector<std::string>{"https://dav.test/a"});
    EXPECT_EQ(DavJson::Write(store.GetDav(0, 0).Items), DavJson::Write(left));
    EXPECT_EQ(store.FavoriteContacts(), (std::set<std::pair<int, std::string>>{{0, "https://dav.test/b"}}));
    // No URLs: the list is still replaced.
    store.CommitContactDeletion(0, {}, {});
    EXPECT_TRUE(store.GetDav(0, 0).Items.empty());
    // Without an enabled address-book service nothing changes.
    store.SetDav(0, 0, false, std::nullopt);
    EXPECT_THROW(store.CommitContactDeletion(0, left, std::vector<std::string>{"https://dav.test/b"}),
                 InvalidOperationException);
    EXPECT_THROW(store.CommitContactDeletion(2, left, std::vector<std::string>{"https://dav.test/b"}),
                 InvalidOperationException);
    EXPECT_EQ(store.FavoriteContacts().size(), 1u);
    EXPECT_EQ(Text("SELECT items FROM dav WHERE account=0 AND service=0"), "[]");
}

// ---- The contact trash ----

TEST_F(LocalContacts, TrashingTheOwnCardSetsItsFlagWithOrWithoutARow) {
    for (bool stored : {false, true}) {
        store.Open().Execute("DELETE FROM preferences WHERE name='me_removed'");
        if (stored) store.SaveLocalContact("me", Card("Moi"), true);
        const std::vector<LocalContact> me{{"me", Card("Moi"), stored}};
        store.TrashLocalContacts(me);
        EXPECT_EQ(store.LoadPreferences().at("me_removed"), 1) << stored;
        EXPECT_EQ(Count("SELECT count(*) FROM contacts"), 0) << stored;
        EXPECT_TRUE(Trash().starts_with(stored ? "local:me=Moi* " : "local:me=Moi ")) << Trash();
        EXPECT_TRUE(Remembered("contact", "me"));
    }
    // Another id without a row is a lost race, not the built-in card.
    const std::vector<LocalContact> ghost{{"ghost", Card("X"), false}};
    EXPECT_THROW(store.TrashLocalContacts(ghost), InvalidOperationException);
}

TEST_F(LocalContacts, TrashingABatchWithOneContactStarredMeanwhileTrashesNone) {
    store.SaveLocalContact("a", Card("Anne"), false);
    store.SaveLocalContact("b", Card("Bruno"), false);
    store.SaveLocalContact("b", Card("Bruno"), true);  // another window starred it
    const std::vector<LocalContact> seen{{"a", Card("Anne"), false}, {"b", Card("Bruno"), false}};
    EXPECT_THROW(store.TrashLocalContacts(seen), InvalidOperationException);
    EXPECT_EQ(Stored(), "a=Anne b=Bruno* ");
    EXPECT_EQ(store.TrashCount(), 0);
    EXPECT_FALSE(Remembered("contact", "a"));

    const std::vector<LocalContact> fresh{{"a", Card("Anne"), false}, {"b", Card("Bruno"), true}};
    store.TrashLocalContacts(fresh);
    EXPECT_EQ(Trash(), "local:b=Bruno* local:a=Anne ");
    const auto entries = store.DeletedContacts();
    EXPECT_GT(entries[0].Id, entries[1].Id);
    const auto now = std::chrono::system_clock::now();
    EXPECT_LE(std::chrono::abs(now - entries[0].Deleted), std::chrono::seconds(2));
}

TEST_F(LocalContacts, ServerBackupsStartUnconfirmedAndAreConfirmedById) {
    const ContactCard remote({{"FN", "Serveur"}}, "https://dav.test/s.vcf", "\"7\"", "BEGIN:VCARD\r\nFN:Serveur\r\nEND:VCARD\r\n");
    const std::int64_t server = store.BackupRemoteContact("alice@example.test", remote, true);
    const std::int64_t graph = store.BackupGraphContact(remote, false);
    const auto entries = store.DeletedContacts();
    ASSERT_EQ(entries.size(), 2u);
    // The Graph backup: no account, a new id of its own, only the card's fields, yet unconfirmed.
    EXPECT_EQ(entries[0].Id, graph);
    EXPECT_FALSE(entries[0].Account);
    EXPECT_EQ(entries[0].Original->size(), 32u);
    EXPECT_EQ(entries[0].Original->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(DavJson::Write(entries[0].Card), DavJson::Write(ContactCard(*remote.Fields)));
    EXPECT_FALSE(entries[0].Confirmed);
    // The server backup keeps the whole card under its URL.
    EXPECT_EQ(entries[1].Account, "alice@example.test");
    EXPECT_EQ(entries[1].Original, "https://dav.test/s.vcf");
    EXPECT_EQ(DavJson::Write(entries[1].Card), DavJson::Write(remote));
    EXPECT_FALSE(entries[1].Confirmed);

    store.ConfirmRemoteDeletion(server);
    store.ConfirmRemoteDeletion(999);  // a missing id changes nothing
    EXPECT_EQ(Count("SELECT group_concat(confirmed,'') FROM (SELECT confirmed FROM contact_trash ORDER BY id)"), 10);

    // A server card needs its URL and its vCard text.
    EXPECT_THROW(store.BackupRemoteContact("alice@example.test", Card("Sans URL"), false), InvalidDataException);
    EXPECT_THROW(store.BackupRemoteContact("alice@example.test", ContactCard({{"FN", "x"}}, "https://dav.test/x"), false),
                 InvalidDataException);
    EXPECT_EQ(store.TrashCount(), 2);
}

TEST_F(LocalContacts, APurgeRemembersOnlyConfirmedLocalEntries) {
    store.SaveLocalContact("a", Card("Anne"), false);
    const std::vector<LocalContact> local{{"a", Card("Anne"), false}};
    store.TrashLocalContacts(local);
    const std::int64_t localEntry = store.DeletedContacts()[0].Id;
    const ContactCard remote({{"FN", "S"}}, "https://dav.test/s.vcf", "\"1\"", "BEGIN:VCARD\r\nEND:VCARD\r\n");
    const std::int64_t server = store.BackupRemoteContact("alice@example.test", remote, false);
    store.ConfirmRemoteDeletion(server);
    const std::int64_t graph = store.BackupGraphContact(remote, false);
    const std::string graphId = *store.DeletedContacts()[0].Original;
    store.Open().Execute("DELETE FROM restore_exclusions_v1");

    // An id not in the trash fails the whole purge.
    const std::vector<std::int64_t> withMissing{localEntry, 12345};
    EXPECT_THROW(store.PurgeContacts(withMissing), InvalidOperationException);
    EXPECT_EQ(store.TrashCount(), 3);
    EXPECT_FALSE(Remembered("contact", "a"));

    const std::vector<std::int64_t> all{localEntry, server, graph, localEntry};
    store.PurgeContacts(all);
    EXPECT_EQ(store.TrashCount(), 0);
    EXPECT_TRUE(Remembered("contact", "a"));
    EXPECT_FALSE(Remembered("contact", "https://dav.test/s.vcf"));
    EXPECT_FALSE(Remembered("contact", graphId));  // not confirmed yet
}

TEST_F(LocalContacts, RestoringPutsLocalEntriesBackAndWithdrawsTheirRemovals) {
    store.SaveLocalContact("a", Card("Anne"), true);
    store.SaveLocalContact("b", Card("Bruno"), false);
    const std::vector<LocalContact> seen{{"a", Card("Anne"), true}, {"b", Card("Bruno"), false}};
    store.TrashLocalContacts(seen);
    const ContactCard remote({{"FN", "S"}}, "https://dav.test/s.vcf", "\"1\"", "BEGIN:VCARD\r\nEND:VCARD\r\n");
    store.BackupRemoteContact("alice@example.test", remote, false);
    const auto entries = store.DeletedContacts();  // server, b, a

    // A server entry fails the whole restore; a local id in use fails it with the engine's error.
    EXPECT_THROW(store.RestoreLocalContacts(std::vector<DeletedContact>{entries[2], entries[0]}),
                 InvalidOperationException);
    store.SaveLocalContact("b", Card("Bruno bis"), false);
    EXPECT_THROW(store.RestoreLocalContacts(std::vector<DeletedContact>{entries[2], entries[1]}), SqliteException);
    EXPECT_EQ(Stored(), "b=Bruno bis ");
    EXPECT_EQ(store.TrashCount(), 3);
    EXPECT_TRUE(Remembered("contact", "a"));

    store.RestoreLocalContacts(std::vector<DeletedContact>{entries[2]});
    EXPECT_EQ(Stored(), "b=Bruno bis a=Anne* ");
    EXPECT_EQ(store.TrashCount(), 2);
    // A later restore or merge of a backup must not leave the restored contact out.
    EXPECT_FALSE(Remembered("contact", "a"));
    EXPECT_TRUE(Remembered("contact", "b"));
    // Trashed again, it is remembered again.
    const std::vector<LocalContact> again{{"a", Card("Anne"), true}};
    store.TrashLocalContacts(again);
    EXPECT_TRUE(Remembered("contact", "a"));
}

}  // namespace
}  // namespace tarnwick
