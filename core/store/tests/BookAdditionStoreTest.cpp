/*
 * Exercises the rules that hand out cards newly appeared in one contact book for copying to
 * another account's book, and the pairs that follow a copied card. A take records what it sees and
 * claims the unknown cards; CompleteAddition then settles or releases a claim, and HasNewCards is
 * a cheaper check made beforehand. Several tests count table rows directly, because a refused call
 * or an ended rule must leave nothing stored.
 */
#include <gtest/gtest.h>

#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr const char* kBook = "https://dav.test/alice/book/";
constexpr const char* kOther = "https://dav.test/bob/book/";

// A card of the source book; no UID line when uid is empty.
ContactCard Card(const std::string& name, const std::string& uid) {
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\n";
    if (!uid.empty()) text += "UID:" + uid + "\r\n";
    text += "END:VCARD\r\n";
    return ContactCard::Parse(text, std::string(kBook) + name + ".vcf", "\"1\"");
}

// Changes only the URL; the text and its UID stay as parsed, as for a card renamed on the server.
ContactCard Moved(ContactCard card, const std::string& url) {
    card.Url = url;
    return card;
}

class BookAdditionsTest : public testing::OrganizerStoreTest {
protected:
    BookAdditionsTest() {
        // Must run before Rule: EnableAdditions throws when the target's service is off.
        for (int account : {0, 1, 2}) store.SetDav(account, 0, true, std::vector<DavEntry>{});
    }
    // The books follow from the source alone: source 0 gives kBook to kOther, another source the
    // reverse. Rule(0, 2) therefore still aims at kOther.
    BookAdditions Rule(int source, int target, std::vector<ContactCard> present = {}) {
        return store.EnableAdditions("space", source, target, source == 0 ? kBook : kOther,
                                     source == 0 ? kOther : kBook, present);
    }
    std::set<std::string> Take(const BookAdditions& rule, const std::vector<ContactCard>& cards) {
        return store.TakeAdditions(rule, cards);
    }
    static std::string Url(const std::string& name) { return std::string(kBook) + name + ".vcf"; }
};

TEST_F(BookAdditionsTest, ARuleRefusesSecondRulesOfItsSourceAndChains) {
    const BookAdditions rule = Rule(0, 1);
    EXPECT_EQ(rule.Id.size(), 32u);
    EXPECT_EQ(store.AdditionRules("space"), std::vector<BookAdditions>{rule});
    EXPECT_TRUE(store.AdditionRules("other").empty());
    // With 0 to 1 in place, 0 to 2 is a second rule of the same source, and 1 to 2 and 2 to 0
    // would chain. The URLs used below are valid and different, so only the accounts can cause the
    // refusal.
    const struct {
        const char* what;
        int source, target;
    } refused[] = {{"A to C", 0, 2}, {"B to C", 1, 2}, {"C to A", 2, 0}, {"A to A", 0, 0}};
    for (const auto& r : refused)
        EXPECT_THROW(store.EnableAdditions("space", r.source, r.target, "https://x.test/a/", "https://x.test/b/", {}),
                     InvalidOperationException)
            << r.what;
    // Arguments are checked before anything is written.
    const struct {
        const char* what;
        std::string space, from, to;
    } invalid[] = {{"blank space", " ", kBook, kOther},
                   {"equal books", "space", kBook, kBook},
                   {"a relative book", "space", "/alice/book/", kOther},
                   {"a relative target", "space", kBook, "book"}};
    // Accounts 2 and 1 are not among the pairs refused above, and the exception type differs,
    // which keeps malformed arguments apart from a conflict between rules.
    for (const auto& r : invalid)
        EXPECT_THROW(store.EnableAdditions(r.space, 2, 1, r.from, r.to, {}), InvalidDataException) << r.what;
    // The target's service is off: refused.
    store.StopAdditions(rule);
    store.StopAdditions(rule);  // stopping a missing rule is not an error
    // Account 0 has no rule left by now, so only the disabled service of account 2 can make
    // Rule(0, 2) fail.
    store.SetDav(2, 0, false, std::nullopt);
    EXPECT_THROW(Rule(0, 2), InvalidOperationException);
    EXPECT_EQ(Count("SELECT count(*) FROM book_additions_v1"), 0);
}

TEST_F(BookAdditionsTest, CardsPresentAtCreationAreNeverTakenANewOneExactlyOnceOneWithoutUidNever) {
    const BookAdditions rule = Rule(0, 1, {Card("anne", "u-anne")});
    const std::vector<ContactCard> book{Card("anne", "u-anne"), Card("bruno", "u-bruno"), Card("nouid", "")};
    EXPECT_TRUE(store.HasNewCards(rule, book));
    EXPECT_EQ(Take(rule, book), std::set<std::string>{Url("bruno")});
    store.CompleteAddition(rule, Url("bruno"), true);
    EXPECT_TRUE(Take(rule, book).empty());
    // The card without a UID is still in the book, yet it must not keep this check true, or the
    // rule would seem to have work for ever.
    EXPECT_FALSE(store.HasNewCards(rule, book));

    // Moved to a new URL: an unseen URL for the cheap check, but its UID is known.
    const std::vector<ContactCard> moved{Moved(Card("anne", "u-anne"), std::string(kBook) + "sub/anne2.vcf")};
    EXPECT_TRUE(store.HasNewCards(rule, moved));
    EXPECT_TRUE(Take(rule, moved).empty());
    // The take returned nothing but did record the new URL, so the cheap check settles after one
    // full look.
    EXPECT_FALSE(store.HasNewCards(rule, moved));
}

TEST_F(BookAdditionsTest, AFailedCopyIsHandedOutAgainUntilItIsReportedCopied) {
    const BookAdditions rule = Rule(0, 1);
    const std::vector<ContactCard> book{Card("anne", "u-anne"), Card("bruno", "u-bruno")};
    EXPECT_EQ(Take(rule, book), (std::set<std::string>{Url("anne"), Url("bruno")}));
    // While claimed, another run does not take them too.
    EXPECT_TRUE(Take(rule, book).empty());
    EXPECT_FALSE(store.HasNewCards(rule, book));

    // A successful report settles the card for good, while a failed one releases the claim at
    // once: bruno is offered again without waiting for the claim to age.
    store.CompleteAddition(rule, Url("anne"), true);
    store.CompleteAddition(rule, Url("bruno"), false);
    EXPECT_TRUE(store.HasNewCards(rule, book));
    EXPECT_EQ(Take(rule, book), std::set<std::string>{Url("bruno")});
    store.CompleteAddition(rule, Url("bruno"), true);
    EXPECT_TRUE(Take(rule, book).empty());

    // A job that never reported (the process died): handed out again once the claim is old.
    const std::vector<ContactCard> later{Card("chloe", "u-chloe")};
    EXPECT_EQ(Take(rule, later), std::set<std::string>{Url("chloe")});
    store.Open().Execute("UPDATE pending_additions_v1 SET claimed=claimed-3590");  // ten seconds short of the hour
    EXPECT_TRUE(Take(rule, later).empty());
    // The claim is now at least 3590 + 11 = 3601 seconds old, just past the hour, so chloe is
    // handed out again.
    store.Open().Execute("UPDATE pending_additions_v1 SET claimed=claimed-11");
    EXPECT_EQ(Take(rule, later), std::set<std::string>{Url("chloe")});
}

TEST_F(BookAdditionsTest, ABadCardFailsTheWholeTakeAndAStoppedRuleCancelsIt) {
    const BookAdditions rule = Rule(0, 1);
    const struct {
        const char* what;
        ContactCard card;
    } bad[] = {
        {"outside the source book", Moved(Card("x", "u-x"), std::string(kOther) + "x.vcf")},
        {"another server", Moved(Card("x", "u-x"), "https://evil.test/alice/book/x.vcf")},
        {"climbing out of the book", Moved(Card("x", "u-x"), std::string(kBook) + "../../bob/book/x.vcf")},
        {"climbing out, escaped", Moved(Card("x", "u-x"), std::string(kBook) + "%2e%2e/x.vcf")},
        {"no URL", Moved(Card("x", "u-x"), "")},
        {"the same UID twice", Card("twin", "u-anne")},
    };
    // The valid card comes first, so a take that stored cards one at a time would leave anne
    // behind on reaching the bad one. In the escaped case, "%2e%2e" is ".." once decoded.
    for (const auto& b : bad) {
        const std::vector<ContactCard> cards{Card("anne", "u-anne"), b.card};
        EXPECT_THROW(Take(rule, cards), InvalidDataException) << b.what;
    }
    EXPECT_THROW(Take(rule, {Moved(Card("x", "u-x"), "not an address")}), FormatException);
    // Nothing was observed by the failed takes.
    EXPECT_EQ(Count("SELECT count(*) FROM observed_contacts_v1"), 0);
    EXPECT_EQ(Take(rule, {Card("anne", "u-anne")}), std::set<std::string>{Url("anne")});

    // Keeps the Id and changes only the target: matching the Id is not enough, so work started
    // under outdated settings is cancelled.
    BookAdditions changed = rule;
    changed.To = "https://dav.test/bob/other/";
    EXPECT_THROW(Take(changed, {Card("bruno", "u-bruno")}), OperationCanceledException);
    // The take above left anne claimed, so the zero counts below show that stopping a rule also
    // removes its observed and pending rows.
    store.StopAdditions(rule);
    EXPECT_THROW(Take(rule, {Card("bruno", "u-bruno")}), OperationCanceledException);
    EXPECT_EQ(Count("SELECT count(*) FROM observed_contacts_v1"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM pending_additions_v1"), 0);
}

TEST_F(BookAdditionsTest, ServicesOffOrAnotherIncomingServerEndRulesTokensAndPairs) {
    // The statements go straight to the database, past the store's own methods, so the cleanup
    // must happen there, through triggers, whichever code makes the change.
    const struct {
        const char* what;
        std::string sql;
    } cases[] = {
        {"source service off", "UPDATE dav SET enabled=0 WHERE account=0 AND service=0"},
        {"target service off", "UPDATE dav SET enabled=0 WHERE account=1 AND service=0"},
        {"source incoming server", "UPDATE accounts SET ih='other.test' WHERE id=0"},
        {"target incoming login", "UPDATE accounts SET iu='someone' WHERE id=1"},
        {"target address", "UPDATE accounts SET address='new@outlook.com' WHERE id=1"},
    };
    for (const auto& c : cases) {
        store.Open().Execute("UPDATE dav SET enabled=1 WHERE service=0");
        const BookAdditions rule = Rule(0, 1, {Card("anne", "u-anne")});
        // The claim on bruno is never reported, so a pending row exists for the change below to
        // remove.
        Take(rule, {Card("bruno", "u-bruno")});
        ContactReplication pair{"pair", "space", 0, Url("anne"), "u-anne", "\"1\"", 1,
                                std::string(kOther) + "anne.vcf", "u-anne", "\"9\""};
        ASSERT_TRUE(store.FollowContact(pair)) << c.what;
        // Neither a calendar switch nor an unchanged value ends anything.
        store.Open().Execute("INSERT OR REPLACE INTO dav(account,service,enabled) VALUES(0,1,0)");
        // SQLite fires an UPDATE trigger even for a column set to its own value, so the triggers
        // have to compare old and new values.
        store.Open().Execute("UPDATE accounts SET ih=ih WHERE id=0");
        EXPECT_EQ(store.AdditionRules("space").size(), 1u) << c.what;

        store.Open().Execute(c.sql);
        EXPECT_TRUE(store.AdditionRules("space").empty()) << c.what;
        EXPECT_EQ(Count("SELECT count(*) FROM observed_contacts_v1"), 0) << c.what;
        EXPECT_EQ(Count("SELECT count(*) FROM pending_additions_v1"), 0) << c.what;
        EXPECT_TRUE(store.Replications("space", std::nullopt).empty()) << c.what;
        store.Open().Execute("UPDATE accounts SET ih=NULL WHERE id=0");
        store.Open().Execute("UPDATE accounts SET iu=NULL WHERE id=1");
        store.Open().Execute("UPDATE accounts SET address='bob@outlook.com' WHERE id=1");
    }
}

// ---- Contact replication pairs ----

TEST_F(BookAdditionsTest, FollowContactRefusesACardAlreadyPairedOnEitherSide) {
    const ContactReplication pair{"p1", "space", 0, "https://a.test/1", "u1", "\"a\"",
                                  1, "https://b.test/1", "u1", "\"b\""};
    EXPECT_TRUE(store.FollowContact(pair));
    // A card already in a pair, on either side, is refused, which rules out repeats and loops. p5
    // fails because both its ends lie in account 2. It names a card that p6 uses next, so storing
    // p6 also shows that a refused pair leaves nothing behind.
    const struct {
        const char* what;
        ContactReplication pair;
        bool stored;
    } cases[] = {
        {"the same pair again", {"p2", "space", 0, "https://a.test/1", "u1", "t", 1, "https://b.test/1", "u1", "t"}, false},
        {"its source card is another pair's target",
         {"p3", "space", 1, "https://b.test/1", "u1", "t", 2, "https://c.test/1", "u1", "t"}, false},
        {"its target card is another pair's source",
         {"p4", "space", 2, "https://c.test/1", "u1", "t", 0, "https://a.test/1", "u1", "t"}, false},
        {"one account", {"p5", "space", 2, "https://c.test/2", "u2", "t", 2, "https://c.test/3", "u2", "t"}, false},
        {"another card of the source", {"p6", "space", 0, "https://a.test/2", "u2", "t", 2, "https://c.test/2", "u2", "t"},
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(store.FollowContact(c.pair), c.stored) << c.what;
    store.SetDav(2, 0, false, std::nullopt);  // ends p6 by trigger
    EXPECT_FALSE(store.FollowContact(
        {"p7", "space", 0, "https://a.test/3", "u3", "t", 2, "https://c.test/3", "u3", "t"}));
    EXPECT_THROW(store.FollowContact({"p8", "space", 0, "", "u3", "t", 1, "https://c.test/3", "u3", "t"}),
                 ArgumentException);

    EXPECT_EQ(store.Replications("space", std::nullopt), std::vector<ContactReplication>{pair});
    EXPECT_EQ(store.Replications("space", 0), std::vector<ContactReplication>{pair});
    // The account filter matches the source side: p1 has account 1 as its target and is still not
    // listed for it.
    EXPECT_TRUE(store.Replications("space", 1).empty());
    EXPECT_TRUE(store.Replications("other", std::nullopt).empty());

    ContactReplication advanced = pair;
    advanced.SourceTag = "\"a2\"";
    advanced.TargetTag = "\"b2\"";
    store.AdvanceReplication(advanced);
    EXPECT_EQ(store.Replications("space", 0), std::vector<ContactReplication>{advanced});
    store.StopFollowing("p1");
    store.AdvanceReplication(advanced);  // stopped meanwhile: stays stopped
    EXPECT_TRUE(store.Replications("space", std::nullopt).empty());
}

}  // namespace
}  // namespace tarnwick
