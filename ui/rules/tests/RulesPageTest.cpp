// The filing rules pages on the real window, offscreen, against Dovecot's user folders and the key
// store: creating, refusing, enabling, disabling and confirming rules; a store that refuses the write;
// the demonstration's test over the sample messages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "rules/InboxRules.h"
#include "rules/RuleEditor.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "store/Sqlite.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using testing::LiveWindow;
using testing::MailPeers;

template <class T = QWidget>
T* Shown(Inbox& inbox, const QString& name) {
    return testing::ShownChild<T>(inbox, name);
}

// Checks all widgets of that name, as there may be several around a redraw. Visibility is taken
// relative to the window, and finding no widget at all counts as gone.
bool Gone(Inbox& inbox, const QString& name) {
    return WaitUntil([&] {
        for (QWidget* found : inbox.findChildren<QWidget*>(name))
            if (found->isVisibleTo(&inbox)) return false;
        return true;
    });
}

TEST(RuleEditor, RefusesBlankOrRepeatedNamesAndTestsTheTrimmedPattern) {
    RuleEditor editor;
    const std::vector<MailRule> rules{{"Factures", "Objet", "facture", "Comptabilité", true}};
    editor.Name = "Factures";
    editor.Pattern = "x";
    EXPECT_FALSE(editor.Acceptable(rules));
    editor.Name = "factures";
    EXPECT_TRUE(editor.Acceptable(rules)) << "only the very same name is refused";
    editor.Pattern = "   ";
    EXPECT_FALSE(editor.Acceptable(rules));
    EXPECT_EQ(RuleEditor::Title(0, rules[0]), "1    Factures");

    const std::vector<RuleSample> samples{{"Devis pour les affiches", "Nadia"}, {"Facture de juin", "Studio"}};
    editor.Pattern = "  DEVIS ";
    EXPECT_EQ(editor.Matches(samples), std::vector<std::string>{"Devis pour les affiches"});
    // Field 1 searches the sender, yet the answer is still the subject: "stud" is in "Studio",
    // whose message is "Facture de juin".
    editor.Field = 1;
    editor.Pattern = "stud";
    EXPECT_EQ(editor.Matches(samples), std::vector<std::string>{"Facture de juin"});
    editor.Pattern = "";
    EXPECT_TRUE(editor.Matches(samples).empty());
}

// One account on Dovecot with a user folder for the rules to file into. Seeding comes before Make,
// so the window works on a stored account and not on the samples.
struct RulesWindow {
    LiveWindow w;
    Inbox* inbox = nullptr;

    RulesWindow() {
        MailPeers& peers = MailPeers::Get();
        peers.dovecot.Doveadm({"mailbox", "create", "-u", "alice@example.test", "Clients"});
        w.Seed({{testing::Account("alice"), "secret"}});
        inbox = &w.Make();
    }
    bool Start() {
        if (!w.Start()) return false;
        // The folders reach the store only some time after the start. Without this wait a rule
        // could be created before Clients is known as a destination.
        return WaitUntil([this] {
            for (const MailFolder& folder : inbox->Store()->Folders())
                if (folder.Path == "Clients") return true;
            return false;
        });
    }
    // Reads the store itself, not the page's memory, so a test can compare it with ShownRules and
    // tell the two apart.
    std::vector<MailRule> Stored() const { return inbox->Store()->RulesFor(0); }
    // Must start on the list page, which has the NewRule button. Field and folder are left alone,
    // so the rule gets the editor's "Objet" and its first destination. The write may still be
    // running when this returns, and the caller has to wait for its outcome.
    void Create(const QString& name, const QString& pattern) {
        QTest::mouseClick(Shown<QAbstractButton>(*inbox, "NewRule"), Qt::LeftButton);
        ASSERT_TRUE(Shown(*inbox, "RuleDetailPage"));
        Shown<QLineEdit>(*inbox, "RuleName")->setText(name);
        Shown<QLineEdit>(*inbox, "RulePattern")->setText(pattern);
        QTest::mouseClick(Shown<QAbstractButton>(*inbox, "CreateRule"), Qt::LeftButton);
    }
    // An error left from an earlier step counts too, so the tests clear the notices before each
    // action that should fail.
    bool Errors() const {
        for (const NoticeRef& notice : inbox->NoticesFeature().Notices())
            if (notice->Kind == kNoticeError) return true;
        return false;
    }
};

TEST(RulesPage, CreatesEnablesConfirmsAndDisablesRulesAgainstDovecot) {
    RulesWindow f;
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    inbox.Go(kRules);
    ASSERT_TRUE(Shown(inbox, "RulesPage"));

    f.Create("Factures", " facture ");
    // Both conditions are needed: the rule is stored on the thread pool first, and the page goes
    // back to the list only once the answer arrives.
    ASSERT_TRUE(WaitUntil([&] { return f.Stored().size() == 1 && inbox.Page() == kRules; }));
    EXPECT_EQ(f.Stored()[0], (MailRule{"Factures", "Objet", " facture ", "Clients", true})) << "stored as typed";

    // The same name is refused, also when memory would not know it; another case is another rule.
    f.w.ClearNotices();
    f.Create("Factures", "x");
    ASSERT_TRUE(WaitUntil([&] { return f.Errors(); }));
    EXPECT_EQ(f.w.Captions().front(), "Saisissez une condition et un nom unique.");
    EXPECT_EQ(f.Stored().size(), 1u);
    EXPECT_EQ(inbox.Page(), kRuleDetail);
    // The refusal left the window in the editor, while Create begins at the list.
    inbox.Go(kRules);
    // A rule another window stored meanwhile: the store would only switch it, so it is refused too.
    inbox.Store()->SetRule(0, "Ajout", "De", "x", "Clients", false);
    f.w.ClearNotices();
    f.Create("Ajout", "y");
    ASSERT_TRUE(WaitUntil([&] { return f.Errors(); }));
    EXPECT_EQ(f.w.Captions().front(), "Saisissez une condition et un nom unique.");
    // Memory holds Factures alone while the store holds two rules, so a check against the shown
    // list would have let Ajout through.
    EXPECT_EQ(inbox.RulesFeature().ShownRules(0).size(), 1u);
    EXPECT_FALSE(f.Stored()[1].Enabled) << "the stored rule kept its switch";
    inbox.Go(kRules);

    // A new rule waits for its confirmation on this device.
    auto* confirm = Shown<QAbstractButton>(inbox, "Confirm0");
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->isChecked());
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return inbox.Store()->AllowedRules(0).contains("Factures"); }));
    // The store has the change before the page does. The button is looked up anew on each pass,
    // because a redraw may have replaced the one clicked.
    ASSERT_TRUE(WaitUntil([&] {
        auto* again = Shown<QAbstractButton>(inbox, "Confirm0");
        return again && again->isChecked();
    }));

    // Disabling hides the confirmation; enabling shows it again as stored.
    QTest::mouseClick(Shown<QAbstractButton>(inbox, "Rule0"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !f.Stored()[0].Enabled; }));
    EXPECT_TRUE(Gone(inbox, "Confirm0"));
    // Another redraw (the start's mail check) may show the page once more before the store's answer is in
    // memory: click only the switch that shows the stored state.
    QAbstractButton* off = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        // Cleared on each pass, so a button that a redraw has since deleted is not left over for
        // the click.
        off = nullptr;
        for (QAbstractButton* found : inbox.findChildren<QAbstractButton*>("Rule0"))
            if (found->isVisibleTo(&inbox) && !found->isChecked()) off = found;
        return off != nullptr;
    }));
    QTest::mouseClick(off, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return f.Stored()[0].Enabled; }));
    ASSERT_TRUE(Shown<QAbstractButton>(inbox, "Confirm0"));
}

TEST(RulesPage, AStoreThatRefusesTheWriteLeavesTheListAsItWas) {
    RulesWindow f;
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    inbox.Go(kRules);
    f.Create("Factures", "facture");
    ASSERT_TRUE(WaitUntil([&] { return f.Stored().size() == 1 && inbox.Page() == kRules; }));
    {
        // The triggers come after the first rule is stored, or the setup itself would fail. One
        // covers switching a rule, the other creating one; RAISE(ABORT) fails the statement and
        // undoes its changes. The block ends this connection before the page writes.
        SqliteConnection c = inbox.Store()->Open(false);
        c.Execute("CREATE TRIGGER refuse_rules BEFORE UPDATE ON mail_rules BEGIN SELECT RAISE(ABORT,'refused'); END");
        c.Execute("CREATE TRIGGER refuse_new_rules BEFORE INSERT ON mail_rules BEGIN SELECT RAISE(ABORT,'refused'); END");
    }
    f.w.ClearNotices();
    QTest::mouseClick(Shown<QAbstractButton>(inbox, "Rule0"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return f.Errors(); }));
    EXPECT_TRUE(inbox.RulesFeature().ShownRules(0)[0].Enabled);
    // The click has already flipped the button, so the test waits until it is shown checked again,
    // as in the unchanged list.
    ASSERT_TRUE(WaitUntil([&] {
        auto* again = Shown<QAbstractButton>(inbox, "Rule0");
        return again && again->isChecked();
    })) << "the switch shows the stored state again";

    f.w.ClearNotices();
    f.Create("Devis", "devis");
    ASSERT_TRUE(WaitUntil([&] { return f.Errors(); }));
    EXPECT_EQ(inbox.RulesFeature().ShownRules(0).size(), 1u);
    EXPECT_EQ(inbox.Page(), kRuleDetail);
}

TEST(RulesPage, TheDemonstrationTestsTheConditionOnTheSamples) {
    LiveWindow w;
    // No account is seeded, so the page tests its condition on the sample messages, starting with
    // the editor's initial pattern "devis".
    Inbox& inbox = w.Make({"--view", "22"});
    ASSERT_TRUE(w.Start(false));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kRuleDetail; }));
    auto* result = Shown<QLabel>(inbox, "RuleTest");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), "Devis pour les affiches");
    // No wait is needed from here on: the label changes within setText, and the same label is
    // kept.
    Shown<QLineEdit>(inbox, "RulePattern")->setText("zzz");
    EXPECT_EQ(result->text(), "Aucun résultat");
    Shown<QLineEdit>(inbox, "RulePattern")->setText("");
    EXPECT_EQ(result->text(), "Aucun résultat");
    Shown<QLineEdit>(inbox, "RulePattern")->setText("facture");
    EXPECT_EQ(result->text(), "Facture de juin");
}

}  // namespace
}  // namespace tarnwick
