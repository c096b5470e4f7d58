// The rules of the contact trash that need no window: which book an entry goes back to, the groups and
// their order, the local entries that come back (never onto an id in use, never as a second copy of a
// person), the search over the loaded entries and the lines of a row.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include "accounts/MicrosoftMail.h"
#include "accounts/Profile.h"
#include "contacts/ContactRestore.h"
#include "contacts/ContactTrashPage.h"

namespace tarnwick {
namespace {

// Checks restore and trash-page rules on values built in memory: Account and Entry make the
// profiles and the trash entries, and the tests pass them to ContactRestore and ContactTrashPage
// and compare what comes back. BookOf and Groups sort entries by account, KeptLocal filters the
// ones without an account against the people present, and Shown and Label give the rows of the
// list and their text. The tests share no state, so their order does not matter.
Profile Account(const std::string& address) {
    Profile p;
    p.Address = address;
    return p;
}

// The account decides the kind of entry. Without one, the original is a local id and stays out of
// the card; with one, it is an address and the card gets it too. The card is built from the
// members of e because the parameters have already been moved from.
DeletedContact Entry(std::int64_t id, std::optional<std::string> account, std::string original, ContactFields fields,
                     bool favorite = false) {
    DeletedContact e;
    e.Id = id;
    e.Account = std::move(account);
    e.Original = std::move(original);
    e.Card = ContactCard(std::move(fields), e.Account ? e.Original : std::nullopt, std::nullopt, "BEGIN:VCARD\r\nEND:VCARD\r\n");
    e.Favorite = favorite;
    e.Confirmed = true;
    return e;
}

TEST(ContactRestore, EachEntryGoesToTheBookOfItsAddressIgnoringCase) {
    const std::vector<Profile> accounts{Account("alice@example.test"), Account("Bob@Example.test")};
    // Books 0 and 1 are positions in accounts and -1 is the local book. An empty address differs
    // from no address: it matches no account and gives kMissingBook.
    const struct {
        std::optional<std::string> account;
        int book;
    } cases[] = {{std::nullopt, -1}, {"alice@example.test", 0}, {"BOB@example.TEST", 1},
                 {"gone@example.test", ContactRestore::kMissingBook}, {"", ContactRestore::kMissingBook}};
    for (const auto& c : cases)
        EXPECT_EQ(ContactRestore::BookOf(Entry(1, c.account, "x", {{"FN", "A"}}), accounts), c.book)
            << c.account.value_or("(none)");
}

TEST(ContactRestore, GroupsComeInTheOrderOfTheirFirstEntryAndAMicrosoftBookComesBackHere) {
    const std::vector<Profile> accounts{Account("alice@example.test"), MicrosoftMail::ProfileFor("anne@outlook.com", true)};
    // Entry 1 opens the group of book 0, entry 2 the local one and entry 3 the missing one. Entry
    // 4 joins the first group despite its capitals. Entry 5 has an account in the profile, but a
    // Microsoft one, so it joins entry 2 in the local group.
    const ContactRestore::Plan plan = ContactRestore::Groups(
        {Entry(1, "alice@example.test", "https://dav/b/1.vcf", {{"FN", "Un"}}),
         Entry(2, std::nullopt, "local-2", {{"FN", "Deux"}}),
         Entry(3, "gone@example.test", "https://dav/b/3.vcf", {{"FN", "Trois"}}),
         Entry(4, "ALICE@example.test", "https://dav/b/4.vcf", {{"FN", "Quatre"}}),
         Entry(5, "anne@outlook.com", "https://graph.microsoft.com/v1.0/me/contacts/AAA", {{"FN", "Cinq"}})},
        accounts);
    ASSERT_EQ(plan.Groups.size(), 3u);
    const auto ids = [&](std::size_t g) {
        std::vector<std::int64_t> out;
        for (const auto& e : plan.Groups[g].Entries) out.push_back(e.Id);
        return out;
    };
    EXPECT_EQ(plan.Groups[0].Book, 0);
    EXPECT_EQ(ids(0), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(plan.Groups[1].Book, -1);
    EXPECT_EQ(ids(1), (std::vector<std::int64_t>{2, 5}));
    EXPECT_EQ(plan.Groups[2].Book, ContactRestore::kMissingBook);
    // The set holds entry ids, not positions in a group.
    EXPECT_EQ(plan.FromMicrosoft, (std::set<std::int64_t>{5}));
    // The Microsoft entry became a local one: no account, an id of this device, the fields alone.
    const DeletedContact& moved = plan.Groups[1].Entries[1];
    EXPECT_FALSE(moved.Account);
    ASSERT_TRUE(moved.Original);
    // The length and the missing "graph" show that the address was replaced by a new id, not kept
    // as the local one.
    EXPECT_EQ(moved.Original->size(), 32u);
    EXPECT_EQ(moved.Original->find("graph"), std::string::npos);
    EXPECT_FALSE(moved.Card.Url);
    EXPECT_FALSE(moved.Card.Original);
    EXPECT_EQ(moved.Card.Display(), "Cinq");
}

TEST(ContactRestore, ALocalEntryComesBackOnlyOntoAFreeIdAndOnlyOncePerPerson) {
    std::vector<Person> people;
    people.push_back(Person{"Ada", "", false, std::nullopt, ContactCard({{"FN", "Ada"}, {"EMAIL", "ada@example.test"}}), "ada"});
    // A server row never counts: the local book is what an entry comes back into.
    people.push_back(Person{"Zoé", "", false, 0, ContactCard({{"FN", "Zoé"}, {"EMAIL", "zoe@example.test"}}), std::nullopt});
    const std::vector<DeletedContact> entries{
        Entry(1, std::nullopt, "ada", {{"FN", "Autre"}, {"EMAIL", "autre@example.test"}}),  // its id is in use
        Entry(2, std::nullopt, "ada2", {{"FN", "Ada"}, {"EMAIL", "ada@example.test"}}),  // the same person is there
        Entry(3, std::nullopt, "bea", {{"FN", "Béa"}, {"EMAIL", "bea@example.test"}}),
        Entry(4, std::nullopt, "bea-copy", {{"FN", "Béa"}, {"EMAIL", "bea@example.test"}}),  // a second Béa
        Entry(5, std::nullopt, "bea", {{"FN", "Carl"}, {"EMAIL", "carl@example.test"}}),  // Béa took the id
        Entry(6, std::nullopt, "zoe", {{"FN", "Zoé"}, {"EMAIL", "zoe@example.test"}})};
    std::vector<std::int64_t> kept;
    for (const DeletedContact& e : ContactRestore::KeptLocal(entries, people)) kept.push_back(e.Id);
    // Entries are taken in order and each kept one counts as present for the next. Entry 3 brings
    // in Béa under "bea", which rules out 4 as the same person and 5 by its id. Entry 6 stays
    // although a Zoé exists, because that row belongs to account 0.
    EXPECT_EQ(kept, (std::vector<std::int64_t>{3, 6}));
}

TEST(ContactTrashPage, TheSearchFoldsCaseAndLooksAtNameSummaryAndBook) {
    const std::vector<DeletedContact> entries{
        Entry(3, std::nullopt, "a", {{"FN", "Éloïse Martin"}, {"EMAIL", "eloise@example.test"}}),
        Entry(2, "alice@example.test", "https://dav/b/2.vcf", {{"FN", "Straße"}, {"ORG", "Acme"}}),
        Entry(1, std::nullopt, "b", {{"FN", "Bruno"}, {"NOTE", "caché"}})};
    // The results are positions in entries, whose ids run the other way (3, 2, 1). "strasse" finds
    // "Straße", which plain lowercasing would miss. "ALICE@" and "sur ce" match through the book's
    // name, and "caché" finds nothing because it stands in a note.
    const struct {
        std::string query;
        std::vector<std::size_t> shown;
    } cases[] = {{"", {0, 1, 2}},          {"ÉLOÏSE", {0}},      {"strasse", {1}}, {"ALICE@", {1}},
                 {"sur ce", {0, 2}},       {"ELOISE@EXAMPLE", {0}}, {"caché", {}},  {"personne", {}}};
    for (const auto& c : cases) EXPECT_EQ(ContactTrashPage::Shown(entries, c.query, "Sur ce PC"), c.shown) << c.query;
}

TEST(ContactTrashPage, ARowShowsTheStarTheBookAndTheLocalTimeOrTheUncheckedDeletion) {
    DeletedContact local = Entry(1, std::nullopt, "a", {{"FN", "Ada"}, {"EMAIL", "ada@example.test"}}, true);
    // Built in local time and stored as milliseconds since the epoch, so the row must read 05:06
    // in whatever time zone the test runs.
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6));
    local.Deleted = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
    const auto lines = ContactTrashPage::Label(local, "Sur ce PC", "Suppression à vérifier", QLocale("de-CH"));
    EXPECT_EQ(lines.Name, QString::fromUtf8("★ Ada"));
    EXPECT_EQ(lines.Summary, "ada@example.test");
    EXPECT_EQ(lines.Book, "Sur ce PC");
    EXPECT_EQ(lines.When, QString::fromUtf8("04.03.2026 · 05:06"));

    DeletedContact server = Entry(2, "alice@example.test", "https://dav/b/2.vcf", {{"FN", "Bob"}});
    // Without the confirmation, the row shows the given text in place of a date. The book is the
    // account's address here, not the label for local entries.
    server.Confirmed = false;
    const auto unchecked = ContactTrashPage::Label(server, "Sur ce PC", "Suppression à vérifier", QLocale("fr-CH"));
    EXPECT_EQ(unchecked.Name, "Bob");
    EXPECT_EQ(unchecked.Book, "alice@example.test");
    EXPECT_EQ(unchecked.When, QString::fromUtf8("Suppression à vérifier"));
}

}  // namespace
}  // namespace tarnwick
