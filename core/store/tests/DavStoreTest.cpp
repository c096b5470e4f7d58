#include <gtest/gtest.h>

#include "calendar/DavJson.h"
#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

DavEntry Card(const std::string& name, const std::string& url, const std::string& tag) {
    ContactCard card({{"FN", name}}, url, tag, "BEGIN:VCARD\r\nFN:" + name + "\r\nEND:VCARD\r\n");
    return {name, "", std::nullopt, std::nullopt, false, card, std::nullopt};
}

DavEntry Appointment(const std::string& uid) {
    return testing::LocalEvent(uid).Master();
}

class DavState : public testing::OrganizerStoreTest {
protected:
    std::string Items(int account, int service) {
        return Text("SELECT items FROM dav WHERE account=" + std::to_string(account) +
                    " AND service=" + std::to_string(service));
    }
};

TEST_F(DavState, AServiceSwitchedOffKeepsNoItems) {
    const DavService never = store.GetDav(0, 1);
    EXPECT_FALSE(never.Found);
    EXPECT_FALSE(never.Enabled);
    EXPECT_TRUE(never.Items.empty());

    const std::vector<DavEntry> events{Appointment("a@x"), Appointment("b@x")};
    store.SetDav(0, 1, true, events);
    EXPECT_EQ(Items(0, 1), DavJson::Write(events));
    const DavService on = store.GetDav(0, 1);
    EXPECT_TRUE(on.Found && on.Enabled);
    ASSERT_EQ(on.Items.size(), 2u);
    EXPECT_EQ(DavJson::Write(on.Items), DavJson::Write(events));

    store.SetDav(0, 1, false, events);
    EXPECT_EQ(Items(0, 1), "[]");
    const DavService off = store.GetDav(0, 1);
    EXPECT_TRUE(off.Found);
    EXPECT_FALSE(off.Enabled);
    EXPECT_TRUE(off.Items.empty());
    store.SetDav(0, 1, true, std::nullopt);
    EXPECT_EQ(Items(0, 1), "[]");

    // A stored null reads as no items; text that is not a list fails.
    store.Open().Execute("UPDATE dav SET items='null' WHERE account=0");
    EXPECT_TRUE(store.GetDav(0, 1).Items.empty());
    store.Open().Execute("UPDATE dav SET items='{}' WHERE account=0");
    EXPECT_THROW(store.GetDav(0, 1), FormatException);
    // An account that is not stored: the foreign key refuses it.
    EXPECT_THROW(store.SetDav(7, 1, true, events), SqliteException);
    EXPECT_EQ(Count("SELECT count(*) FROM dav WHERE account=7"), 0);
}

TEST_F(DavState, SwitchingServicesOffEndsWhatDependsOnThem) {
    SqliteConnection c = store.Open();
    c.Execute(RemoteAgendaStore::kCreateBooks);
    c.Execute(
        "INSERT INTO book_additions_v1 VALUES('r','s',0,2,'https://a/b/','https://c/d/');"
        "INSERT INTO contact_replication_v1(id,space,source,target) VALUES('p','s',2,0);"
        "INSERT INTO google_books(owner,remote,label,color,writable) VALUES(-2,'m','M','#000000',1),"
        "(2,'g','G','#000000',1),(1,'g','G','#000000',1)");
    for (int account : {0, 1, 2}) store.SetDav(account, 0, true, std::vector<DavEntry>{});
    for (int account : {0, 1, 2}) store.SetDav(account, 1, true, std::vector<DavEntry>{});
    // The address books of account 0 off: its addition rule and replication pair go, for good.
    store.SetDav(0, 0, false, std::nullopt);
    EXPECT_EQ(Count("SELECT count(*) FROM book_additions_v1"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM contact_replication_v1"), 0);
    store.SetDav(0, 0, true, std::nullopt);
    EXPECT_EQ(Count("SELECT count(*) FROM book_additions_v1"), 0);
    // The calendars of the Microsoft account 1 off: its remote calendars (owner -2) go, nobody else's.
    store.SetDav(1, 1, false, std::nullopt);
    EXPECT_EQ(Text("SELECT group_concat(owner) FROM (SELECT owner FROM google_books ORDER BY owner)"), "1,2");
    // Not for a Google account.
    store.SetDav(2, 1, false, std::nullopt);
    EXPECT_EQ(Count("SELECT count(*) FROM google_books WHERE owner=2"), 1);
}

TEST_F(DavState, WithoutTheBooksTableAMicrosoftSwitchOnlyStoresTheSwitch) {
    store.SetDav(1, 1, true, std::vector<DavEntry>{Appointment("a@x")});
    store.SetDav(1, 1, false, std::nullopt);
    EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name='google_books'"), 0);
    EXPECT_FALSE(store.GetDav(1, 1).Enabled);
}

TEST_F(DavState, ACachedContactIsPatchedOnlyWhileItIsTheOneTheEditorSaw) {
    const std::vector<DavEntry> cards{Card("Ada", "https://dav/a.vcf", "\"1\""), Card("Bob", "https://dav/b.vcf", "\"2\""),
                                      Card("Cléo \"C\"", "https://dav/c.vcf", "\"3\"")};
    store.SetDav(0, 0, true, cards);
    const std::string before = Items(0, 0);
    const DavEntry bob = Card("Bob Martin", "https://dav/b.vcf", "\"5\"");

    const struct {
        const char* name;
        std::size_t position;
        DavEntry entry;
        std::optional<std::string> tag;
    } refused[] = {
        {"another ETag cached", 1, bob, "\"4\""},
        {"another card at that position", 0, bob, "\"2\""},
        {"past the end", 3, bob, std::nullopt},
        {"no contact", 1, Appointment("a@x"), std::nullopt},
        {"a contact without URL", 1, Card("Bob", "", "x"), std::nullopt},
    };
    for (const auto& r : refused) {
        DavEntry entry = r.entry;
        if (entry.Contact && entry.Contact->Url == "") entry.Contact->Url.reset();
        EXPECT_THROW(store.UpdateCachedContact(0, r.position, entry, r.tag), InvalidOperationException) << r.name;
        EXPECT_EQ(Items(0, 0), before) << r.name;
    }

    store.UpdateCachedContact(0, 1, bob, "\"2\"");
    // Only that element changed, and the list is still in the canonical form: the card texts that
    // later compare-and-set writes match are as the JSON contract writes them.
    EXPECT_EQ(Items(0, 0), DavJson::Write(std::vector<DavEntry>{cards[0], bob, cards[2]}));
    // Without an expected ETag only the URL is checked.
    const DavEntry again = Card("Bob M.", "https://dav/b.vcf", "\"6\"");
    store.UpdateCachedContact(0, 1, again, std::nullopt);
    EXPECT_EQ(store.GetDav(0, 0).Items.at(1).Title, "Bob M.");
    // Not on another service, nor on a service that is off.
    store.SetDav(0, 1, true, cards);
    store.SetDav(0, 0, false, std::nullopt);
    EXPECT_THROW(store.UpdateCachedContact(0, 1, bob, std::nullopt), InvalidOperationException);
    EXPECT_EQ(Items(0, 1), DavJson::Write(cards));
}

}  // namespace
}  // namespace tarnwick
