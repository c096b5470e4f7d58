#include <gtest/gtest.h>

#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// Account 0 (IMAP) of the message fixture has an ordinary folder "Factures"; account 2 uses POP3.
class InboxRules : public testing::MessageStoreTest {
protected:
    InboxRules() { factures = store.Register(0, "Factures", std::nullopt, u'/'); }
    std::optional<std::int64_t> Cursor(int account) {
        return store.Open().ScalarInt("SELECT validity*1000+uid FROM rule_cursor_v1 WHERE account=" +
                                      std::to_string(account));
    }
    MailFolder factures;
};

CachedMail Mail(std::uint32_t validity, std::uint32_t uid, std::string subject, bool unread = true,
                std::string name = "Service client", std::string from = "client@shop.example") {
    CachedMail mail;
    mail.Info.Key = std::to_string(validity) + ":" + std::to_string(uid);
    mail.Info.From = std::move(from);
    mail.Name = std::move(name);
    mail.Subject = std::move(subject);
    mail.Unread = unread;
    return mail;
}

std::vector<std::string> Subjects(const InboxPlan& plan, const MailFolder& folder) {
    std::vector<std::string> out;
    if (auto it = plan.find(folder); it != plan.end())
        for (const Header& row : it->second) out.push_back(row.Subject);
    return out;
}

TEST_F(InboxRules, TheFirstPlanOnlySetsTheCursorAndLaterPlansFileNewUnreadMail) {
    MailFolder perso = store.Register(0, "Perso", std::nullopt, u'/');
    store.SetRule(0, "factures", "Objet", " FACTURE ", "Factures", true);
    store.SetRule(0, "tout", "Objet", "e", "Perso", true);
    store.SetRule(0, "boutique", "De", "shop.example", "Perso", true);
    ASSERT_TRUE(store.AllowRule(0, "factures", "Objet", " FACTURE ", factures, true));
    ASSERT_TRUE(store.AllowRule(0, "tout", "Objet", "e", perso, true));
    ASSERT_TRUE(store.AllowRule(0, "boutique", "De", "shop.example", perso, true));

    EXPECT_TRUE(store.PlanInbox(0, 7, 50, {Mail(7, 50, "Votre facture")}).empty());
    EXPECT_EQ(Cursor(0), 7050);

    std::vector<CachedMail> arrivals = {
        Mail(7, 50, "Facture ancienne"),         // at the cursor: already considered
        Mail(7, 51, "Votre Facture de mai"),     // both subject rules match: the earlier one wins
        Mail(7, 52, "Facture lue", false),       // read
        Mail(7, 53, "Bonjour"),                  // the sender rule
        Mail(8, 54, "Facture d'un autre inbox"), // another UIDVALIDITY
        Mail(7, 55, "Oui"),                      // no rule matches
        Mail(7, 56, "Facture future"),           // above the highest UID given
    };
    arrivals[3].Info.From = "news@shop.example";
    arrivals[3].Name = "Nouvelles";
    arrivals[5].Info.From = "ami@example.test";
    arrivals[5].Name = "Ami";
    arrivals.push_back(Mail(7, 54, "facture", true, "x", "x@example.test"));
    arrivals.back().Info.Key += ":SU5CT1g=";  // three parts: not an inbox key
    arrivals.push_back(Mail(7, 54, "Sans clé"));
    arrivals.back().Info.Key = "7:x54";

    InboxPlan plan = store.PlanInbox(0, 7, 55, arrivals);
    EXPECT_EQ(Subjects(plan, factures), std::vector<std::string>{"Votre Facture de mai"});
    EXPECT_EQ(Subjects(plan, perso), std::vector<std::string>{"Bonjour"});
    EXPECT_EQ(plan.size(), 2u);
    const Header& row = plan.at(factures).front();
    EXPECT_EQ(row.Folder, FolderSlot::Inbox);
    EXPECT_TRUE(row.Unread);
    EXPECT_EQ(row.Id, 0);
    EXPECT_EQ(row.Real->Key, "7:51");
    EXPECT_EQ(row.Mailbox->Address, "alice@example.test");
    EXPECT_EQ(Cursor(0), 7055);

    // Nothing above the cursor: no plan, the cursor stays.
    EXPECT_TRUE(store.PlanInbox(0, 7, 55, {Mail(7, 55, "Facture")}).empty());
    EXPECT_TRUE(store.PlanInbox(0, 7, 40, {Mail(7, 39, "Facture")}).empty());
    EXPECT_EQ(Cursor(0), 7055);
    // A new UIDVALIDITY starts over without filing.
    EXPECT_TRUE(store.PlanInbox(0, 8, 60, {Mail(8, 60, "Facture")}).empty());
    EXPECT_EQ(Cursor(0), 8060);
}

TEST_F(InboxRules, NoCursorForValidityZeroOrPopAccounts) {
    EXPECT_TRUE(store.PlanInbox(0, 0, 10, {Mail(0, 10, "x")}).empty());
    EXPECT_TRUE(store.PlanInbox(2, 5, 10, {Mail(5, 10, "x")}).empty());
    EXPECT_EQ(store.Open().ScalarInt("SELECT count(*) FROM rule_cursor_v1"), 0);
}

TEST_F(InboxRules, OnlyARuleAsTheUserSawItMayAct) {
    store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
    MailFolder inboxNamed = store.Register(0, "inbox", std::nullopt, u'/');
    MailFolder gmail = store.Register(0, "[Gmail]/Important", std::nullopt, u'/');
    MailFolder special = store.Register(0, "Archives", FolderSlot::Archive, u'/');
    MailFolder popFolder = store.Register(2, "Factures", std::nullopt, u'/');
    store.SetRule(0, "r", "Objet", "x", "Factures", true);
    store.SetRule(0, "off", "Objet", "x", "Factures", false);
    store.SetRule(0, "champ", "Sujet", "x", "Factures", true);
    store.SetRule(0, "blanc", "Objet", "  ", "Factures", true);
    store.SetRule(2, "r", "Objet", "x", "Factures", true);

    EXPECT_FALSE(AccountCache::RuleDestination(inboxNamed));
    EXPECT_FALSE(AccountCache::RuleDestination(gmail));
    EXPECT_FALSE(AccountCache::RuleDestination(special));
    EXPECT_TRUE(AccountCache::RuleDestination(factures));

    EXPECT_FALSE(store.AllowRule(0, "r", "Objet", "y", factures, true));  // another pattern than stored
    EXPECT_FALSE(store.AllowRule(0, "off", "Objet", "x", factures, true));
    EXPECT_FALSE(store.AllowRule(0, "champ", "Sujet", "x", factures, true));
    EXPECT_FALSE(store.AllowRule(0, "blanc", "Objet", "  ", factures, true));
    EXPECT_FALSE(store.AllowRule(0, "r", "Objet", "x", popFolder, true));  // another account's folder
    EXPECT_FALSE(store.AllowRule(2, "r", "Objet", "x", popFolder, true));  // POP3
    EXPECT_FALSE(store.AllowRule(0, "r", "Objet", "x", inboxNamed, true));
    EXPECT_TRUE(store.AllowedRules(0).empty());

    EXPECT_TRUE(store.AllowRule(0, "r", "Objet", "x", factures, true));
    EXPECT_EQ(store.AllowedRules(0), std::unordered_set<std::string>{"r"});
    EXPECT_TRUE(store.AllowRule(0, "r", "Objet", "x", factures, false));
    EXPECT_TRUE(store.AllowedRules(0).empty());
}

TEST_F(InboxRules, SetRuleOfAKnownNameOnlyTogglesIt) {
    store.SetRule(0, "r", "Objet", "x", "Factures", true);
    store.SetRule(0, "r", "De", "y", "Ailleurs", false);
    store.SetRule(0, "a", "De", "z", "Factures", true);
    EXPECT_EQ(store.RulesFor(0), (std::vector<MailRule>{{"r", "Objet", "x", "Factures", false},
                                                           {"a", "De", "z", "Factures", true}}));
    EXPECT_TRUE(store.RulesFor(2).empty());
}

TEST_F(InboxRules, ChangesWithdrawThePermission) {
    auto allowed = [&](const std::string& name) {
        store.SetRule(0, name, "Objet", "x", factures.Path, true);
        return store.AllowRule(0, name, "Objet", "x", factures, true);
    };
    auto granted = [&](const std::string& name) { return store.AllowedRules(0).contains(name); };
    SqliteConnection c = store.Open();

    ASSERT_TRUE(allowed("motif"));
    c.Execute("UPDATE mail_rules SET pattern='y' WHERE name='motif'");
    EXPECT_FALSE(granted("motif"));

    ASSERT_TRUE(allowed("pause"));
    store.SetRule(0, "pause", "Objet", "x", factures.Path, false);
    EXPECT_FALSE(granted("pause"));
    store.SetRule(0, "pause", "Objet", "x", factures.Path, true);
    EXPECT_FALSE(granted("pause"));  // enabling again does not bring it back

    ASSERT_TRUE(allowed("parti"));
    c.Execute("DELETE FROM mail_rules WHERE name='parti'");
    EXPECT_FALSE(granted("parti"));

    // Renaming the destination withdraws every rule pointing at it.
    ASSERT_TRUE(allowed("a"));
    ASSERT_TRUE(allowed("b"));
    store.RemapFolder(factures, "Factures 2024", false);
    EXPECT_TRUE(store.AllowedRules(0).empty());
    factures.Path = "Factures 2024";

    // Another incoming server behind the same account index: permissions and cursor go; a label does not.
    ASSERT_TRUE(allowed("c"));
    store.PlanInbox(0, 3, 10, {});
    c.Execute("UPDATE accounts SET label='Autre' WHERE id=0");
    EXPECT_TRUE(granted("c"));
    EXPECT_TRUE(Cursor(0));
    c.Execute("UPDATE accounts SET ih='imap2.example.test' WHERE id=0");
    EXPECT_FALSE(granted("c"));
    EXPECT_FALSE(Cursor(0));
}

}  // namespace
}  // namespace tarnwick
