// The account side bar on the real window, offscreen, against Dovecot and the key store peer: the scope
// rows with their unread counts, the chevrons, reordering through the row menu, the stored scope, and a
// single-account profile.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>

#include "shell/PageNumbers.h"
#include "sidebar/InboxSideBar.h"
#include "shell/ListView.h"
#include "layout/WidgetStyler.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

QString CountOf(QWidget* row) {
    auto* count = row ? row->findChild<QLabel*>("ScopeCount") : nullptr;
    return count ? count->text() : QStringLiteral("<none>");
}

QWidget* Row(Inbox& inbox, int scope) {
    return inbox.Layout().Part("MailChoices")->findChild<QWidget*>(QStringLiteral("MailboxScope%1").arg(scope));
}

void Click(Inbox& inbox, const QString& name) {
    auto* button = inbox.Layout().Part("MailChoices")->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    button->click();
    QCoreApplication::processEvents();
}

// Where the folder tree sits among the lines of "MailChoices".
int TreePlace(Inbox& inbox) {
    auto* stack = qobject_cast<QBoxLayout*>(inbox.Layout().Part("MailChoices")->layout());
    return stack->indexOf(inbox.Layout().Part("FolderTree"));
}

// The row's context menu, opened and read while it shows; `pick` (when not empty) is triggered.
std::map<QString, bool> RowMenu(Inbox& inbox, int scope, const QString& pick = {}) {
    std::map<QString, bool> items;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) {
                items[action->text()] = action->isEnabled();
                if (action->text() == pick) chosen = action;
            }
        if (chosen) chosen->trigger();
        menu->close();
    });
    QWidget* row = Row(inbox, scope);
    emit row->customContextMenuRequested(QPoint(5, 5));
    QCoreApplication::processEvents();
    return items;
}

TEST(SideBar, ScopeRowsCountsChevronsAndOrder) {
    MailPeers& peers = MailPeers::Get();
    for (int i = 0; i < 2; ++i) peers.Deliver("alice@example.test", "s" + std::to_string(i));
    for (int i = 0; i < 5; ++i) peers.Deliver("carol@example.test", "s" + std::to_string(i));
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}, {Account("carol"), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Row(inbox, 0)) == "7"; })) << CountOf(Row(inbox, 0)).toStdString();
    EXPECT_EQ(CountOf(Row(inbox, 1)), "2");
    EXPECT_EQ(CountOf(Row(inbox, 2)), "") << "no number for an account without unread mail";
    EXPECT_EQ(CountOf(Row(inbox, 3)), "5");
    EXPECT_TRUE(WidgetStyler::HasClass(Row(inbox, 0), "active"));
    EXPECT_EQ(Row(inbox, 1)->toolTip(), "alice@example.test");
    EXPECT_FALSE(inbox.Layout().Part("MailChoices")->isHidden());
    EXPECT_TRUE(inbox.Layout().Part("AccountFooter")->isHidden()) << "the mail pages show the scope rows instead";
    EXPECT_EQ(TreePlace(inbox), 1) << "right below the unified box";

    // The active scope's chevron folds and unfolds its folders.
    Click(inbox, "MailboxChevron0");
    EXPECT_TRUE(inbox.Layout().Part("FolderTree")->isHidden());
    EXPECT_EQ(inbox.Layout().Part("MailChoices")->findChild<QAbstractButton*>("MailboxChevron0")->accessibleName(),
              "Afficher les dossiers · Boîte unifiée");
    Click(inbox, "MailboxChevron0");
    EXPECT_FALSE(inbox.Layout().Part("FolderTree")->isHidden());
    // Another scope's chevron selects it, folders shown, the tree under its row; the choice is stored.
    Click(inbox, "MailboxChevron0");
    Click(inbox, "MailboxChevron3");
    EXPECT_EQ(inbox.SideBar().MailScope(), 3);
    EXPECT_FALSE(inbox.Layout().Part("FolderTree")->isHidden());
    EXPECT_TRUE(WidgetStyler::HasClass(Row(inbox, 3), "active"));
    EXPECT_EQ(TreePlace(inbox), 4) << "below carol, the third line after the unified box";
    EXPECT_TRUE(WidgetStyler::HasClass(inbox.Layout().Part("Rows"), "hideAccountBadge"));
    ASSERT_TRUE(WaitUntil([&] {
        const auto stored = inbox.Store()->LoadPreferences();
        return stored.count("mail.scope") && stored.at("mail.scope") == 3;
    }));

    // The first account cannot move up, the last one cannot move down.
    auto first = RowMenu(inbox, 1);
    EXPECT_TRUE(first.at("Paramètres du compte"));
    EXPECT_FALSE(first.at("Monter la boîte"));
    EXPECT_TRUE(first.at("Descendre la boîte"));
    auto last = RowMenu(inbox, 3);
    EXPECT_TRUE(last.at("Monter la boîte"));
    EXPECT_FALSE(last.at("Descendre la boîte"));
    // Carol moves up: the order shows and persists.
    RowMenu(inbox, 3, "Monter la boîte");
    ASSERT_TRUE(WaitUntil([&] { return inbox.SideBar().MailboxSlots() == std::vector<int>{1, 3, 2}; }))
        << "shown once the store has it";
    EXPECT_EQ(TreePlace(inbox), 3) << "the tree follows its scope";
    ASSERT_TRUE(WaitUntil([&] {
        const auto stored = inbox.Store()->LoadPreferences();
        return stored.count(AccountCache::MailboxRank(2)) && stored.at(AccountCache::MailboxRank(2)) == 1 &&
               stored.at(AccountCache::MailboxRank(1)) == 2;
    }));

    // While an account is dragged the rows stay as they are.
    QWidget* before = Row(inbox, 1);
    inbox.SideBar().draggingAccount = 1;
    inbox.SideBar().ShowMailScope();
    EXPECT_EQ(Row(inbox, 1), before);
    inbox.SideBar().draggingAccount = 0;

    // The contacts page shows the accounts section; its buttons focus an account's sources there and
    // choose a scope elsewhere.
    std::vector<int> focused;
    inbox.SideBar().focusSource = [&](int account) { focused.push_back(account); };
    inbox.Go(pages::kContacts);
    EXPECT_FALSE(inbox.Layout().Part("AccountFooter")->isHidden());
    ASSERT_EQ(inbox.SideBar().AccountButtons().size(), 3u);
    EXPECT_EQ(inbox.SideBar().AccountButtons()[2]->findChild<QLabel*>("AccountCount")->text(), "5");
    inbox.SideBar().AccountButtons()[1]->click();
    EXPECT_EQ(focused, std::vector<int>{1});
    inbox.Go(pages::kList);
    EXPECT_TRUE(inbox.Layout().Part("AccountFooter")->isHidden());
    inbox.SideBar().AccountButtons()[1]->click();
    EXPECT_EQ(inbox.SideBar().MailScope(), 2);

    // A row click selects its scope and opens its inbox.
    Click(inbox, "MailboxScope1");
    EXPECT_EQ(inbox.SideBar().MailScope(), 1);
    EXPECT_EQ(inbox.List().MailView(), FolderSlot::Inbox);
    EXPECT_EQ(inbox.Page(), pages::kList);
}

TEST(SideBar, TheStoredScopeFallsBackToTheAccountsThereAre) {
    for (const auto& [stored, scope] : {std::pair{9, 3}, {-1, 0}, {2, 2}}) {
        LiveWindow w;
        w.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}, {Account("carol"), "secret"}},
               {{"mail.scope", stored}, {AccountCache::MailboxRank(2), 0}});
        Inbox& inbox = w.Make();
        ASSERT_TRUE(w.Start());
        EXPECT_EQ(inbox.SideBar().MailScope(), scope) << stored;
        EXPECT_EQ(inbox.SideBar().MailboxSlots().front(), 3) << "the saved side-bar order";
        EXPECT_TRUE(WidgetStyler::HasClass(Row(inbox, scope), "active"));
    }
}

TEST(SideBar, ASingleAccountShowsNoScopeRows) {
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}}, {{"mail.scope", 1}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    EXPECT_TRUE(inbox.SideBar().SingleAccount());
    EXPECT_EQ(inbox.SideBar().MailScope(), 0);
    EXPECT_TRUE(inbox.Layout().Part("MailChoices")->isHidden());
    EXPECT_FALSE(inbox.Layout().Part("FolderTree")->isHidden());
    EXPECT_FALSE(inbox.Layout().Part("AccountFooter")->isHidden());
    EXPECT_TRUE(WidgetStyler::HasClass(inbox.Layout().Part("Rows"), "hideAccountBadge"));
    EXPECT_EQ(inbox.Layout().Part<QLabel>("AccountSection")->text(), "COMPTE");
    ASSERT_EQ(inbox.SideBar().AccountButtons().size(), 1u);
    EXPECT_TRUE(inbox.SideBar().AccountButtons()[0]->findChild<QLabel*>("AccountCount")->isHidden());
    // The section's viewer grows to the row it got at the binding: not only its "+" shows.
    QWidget* rows = inbox.Layout().Part("Accounts");
    auto* viewer = qobject_cast<QScrollArea*>(rows->parentWidget()->parentWidget());
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return viewer->height() >= rows->sizeHint().height(); }, 2'000))
        << viewer->height() << " for rows of " << rows->sizeHint().height();
    EXPECT_EQ(inbox.SideBar().Titles().at(3), "Archives");
}

}  // namespace
}  // namespace tarnwick
