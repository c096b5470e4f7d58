// The composer's rules without a window: the sending account a composition starts with, its recipients,
// subject and parent, and the signature swap with the style bytes it leaves.
#include <gtest/gtest.h>

#include "composer/ComposeRules.h"

namespace tarnwick {
namespace {

QString Same(std::string_view french) { return QString::fromUtf8(french.data(), static_cast<qsizetype>(french.size())); }

ComposeParent Parent(int account, const char* replyTo) {
    ComposeParent p;
    p.Account = account;
    p.Subject = "Sujet";
    p.ReplyTo = QString::fromUtf8(replyTo);
    p.MessageId = "<m@x>";
    p.Text = "Texte";
    return p;
}

TEST(ComposeRules, TheOpeningAccountAndRecipients) {
    struct Case {
        const char* name;
        std::optional<ComposeParent> parent;
        std::string_view mode;
        std::optional<QString> address;
        std::optional<int> account;
        int scope;
        int expectedAccount;
        QString to;
        std::optional<std::string> parentId;
    } cases[] = {
        {"all accounts in scope: account 0", std::nullopt, "Nouveau message", std::nullopt, std::nullopt, 0, 0, "", {}},
        {"scope 3 is account 2", std::nullopt, "Nouveau message", QString("a@x"), std::nullopt, 3, 2, "a@x", {}},
        {"the caller's account wins", Parent(1, "r@x"), "Répondre", std::nullopt, 4, 2, 4, "r@x", "<m@x>"},
        {"a reply goes to the parent's account and reply address", Parent(1, "r@x"), "Répondre", QString("a@x"),
         std::nullopt, 3, 1, "r@x", "<m@x>"},
        {"a parent without any address", Parent(0, ""), "Répondre", std::nullopt, std::nullopt, 0, 0, "", "<m@x>"},
        {"a forward takes the given address and no parent", Parent(1, "r@x"), "Transférer", QString("a@x"),
         std::nullopt, 0, 1, "a@x", {}},
        {"only the exact text forwards", Parent(1, "r@x"), "transférer", std::nullopt, std::nullopt, 0, 1, "r@x",
         "<m@x>"},
    };
    for (const Case& c : cases) {
        LetterDraft d;
        ComposeRules::Open(d, c.parent, c.mode, c.address, c.account, c.scope, Same);
        EXPECT_EQ(d.Account, c.expectedAccount) << c.name;
        EXPECT_EQ(d.To, c.to) << c.name;
        EXPECT_EQ(d.Parent, c.parentId) << c.name;
        EXPECT_EQ(d.IsReply, c.parent.has_value()) << c.name;
    }
    LetterDraft fresh, other;
    EXPECT_EQ(fresh.Id.size(), 32u);
    EXPECT_NE(fresh.Id, other.Id);
    EXPECT_TRUE(fresh.Dirty);
    EXPECT_TRUE(fresh.LocalSave->Finished() && !fresh.LocalSave->Result());
}

TEST(ComposeRules, TheSignatureSwapKeepsTheStylesOfTheRest) {
    LetterDraft d;
    d.Body = "Oui";
    d.Styles.Apply(3, 0, 3, MessageFormatting::Bold, true);
    const SignatureBlock alice{"\n\nAlice", std::nullopt}, work{"\n\nAlice, Travail", std::nullopt};
    ComposeRules::SwapSignature(d, alice);
    EXPECT_EQ(d.Body, "\n\nAliceOui") << "a block goes before a body that has none";
    ComposeRules::SwapSignature(d, std::nullopt);
    EXPECT_EQ(d.Body, "Oui");
    d.Body = "Oui\r\n";
    d.Signature = std::nullopt;
    d.Styles.RestoreSnapshot(u"Oui\r\n", Bytes{1, 1, 1, 0, 0});
    ComposeRules::SwapSignature(d, std::nullopt);
    EXPECT_EQ(d.Body, "Oui\n") << "line ends become line feeds";
    d.Body = "Oui" + QString::fromStdString(alice.Plain);
    d.Styles.RestoreSnapshot(u"Oui\n\nAlice", Bytes(10, 0));
    d.Styles.Apply(10, 0, 3, MessageFormatting::Bold, true);
    d.Signature = alice;
    ComposeRules::SwapSignature(d, work);
    EXPECT_EQ(d.Body, "Oui\n\nAlice, Travail");
    Bytes expected(19, 0);
    expected[0] = expected[1] = expected[2] = MessageFormatting::Bold;
    EXPECT_EQ(d.Styles.Styles(), expected)
        << "the inserted signature is plain";
    EXPECT_EQ(d.Signature, work);
}

}  // namespace
}  // namespace tarnwick
