// The window frame's handlers on the real window, offscreen: the navigation and tab buttons, the keys
// (F6, Escape, Ctrl+K), the theme switch, and the action bar's Archive and Delete on rows of the archive
// and the trash, checked on Dovecot.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "setup/InboxChanges.h"
#include "shell/PageRouter.h"
#include "sidebar/InboxSideBar.h"
#include "shell/ListView.h"
#include "layout/ContentButton.h"
#include "layout/Theme.h"
#include "layout/VectorIcon.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"
#include "setup/InboxSetup.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

QAbstractButton* Button(Inbox& inbox, std::string_view name) { return inbox.Layout().Part<QAbstractButton>(name); }

// Opens one folder in the list and waits for its first page, whose first row the list selects.
void ListFolder(Inbox& inbox, FolderSlot folder) {
    bool shown = false;
    inbox.List().Navigate(folder, ListTab::All, 0, [&] { shown = true; });
    ASSERT_TRUE(WaitUntil([&] { return shown; }));
    ASSERT_EQ(inbox.List().MailView(), folder);
}

TEST(WindowHandlers, NavigationTabsAndModules) {
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    inbox.Layout().Part<QComboBox>("Account")->setCurrentIndex(2);
    // Every navigation and tab click loads the list from its first page.
    const int loaded = inbox.List().LoadGeneration();
    const auto loads = [&] { return inbox.List().LoadGeneration() - loaded; };
    const std::vector<std::pair<FolderSlot, ListTab>> targets{
        {FolderSlot::Inbox, ListTab::All},   {FolderSlot::Inbox, ListTab::Starred}, {FolderSlot::Sent, ListTab::All},
        {FolderSlot::Drafts, ListTab::All},  {FolderSlot::Archive, ListTab::All},   {FolderSlot::Trash, ListTab::All}};
    const auto navigation = inbox.SetupFeature().Navigation();
    ASSERT_EQ(navigation.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        inbox.Go(kAppearance);
        navigation[i]->click();
        EXPECT_EQ(inbox.Page(), kList) << i;
        EXPECT_EQ(inbox.List().MailView(), targets[i].first) << i;
        EXPECT_EQ(inbox.List().MailTab(), targets[i].second) << i;
        EXPECT_EQ(inbox.List().PageNumber(), 1) << i;
        EXPECT_EQ(inbox.SideBar().MailScope(), 2) << "the current scope stays";
    }
    EXPECT_EQ(loads(), 6);
    const auto tabs = inbox.SetupFeature().Tabs();
    for (const int i : {2, 1, 0}) {
        tabs[static_cast<std::size_t>(i)]->click();
        EXPECT_EQ(inbox.List().MailTab(), static_cast<ListTab>(i));
    }
    EXPECT_EQ(loads(), 9) << "each tab is wired once";

    for (const auto& [name, page] : std::vector<std::pair<std::string, int>>{
             {"CalendarModule", kCalendar}, {"FilesModule", kMailFiles}, {"ContactsModule", kContacts},
             {"AddMailbox", kAccounts}, {"ThemeSwitch", kAppearance}, {"MailModule", kList}})
        if (QAbstractButton* b = Button(inbox, name)) {
            b->click();
            EXPECT_EQ(inbox.Page(), page) << name;
        }
    // The search options take the text of the search box along.
    inbox.Layout().Part<QLineEdit>("Query")->setText("devis");
    Button(inbox, "Settings")->click();
    EXPECT_EQ(inbox.Page(), kQuickSearch);
    EXPECT_EQ(inbox.Router().State().SearchText, "devis");

    const ThemeVariant before = inbox.Variant();
    inbox.SetupFeature().ToggleTheme();
    EXPECT_NE(inbox.Variant(), before);
    inbox.SetupFeature().ToggleTheme();
    EXPECT_EQ(inbox.Variant(), before);
}

TEST(WindowHandlers, TheReadersIconsFollowTheTheme) {
    MailPeers::Get().Deliver("carol@example.test", "icons");
    LiveWindow w;
    w.Seed({{Account("carol"), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    ListFolder(inbox, FolderSlot::Inbox);
    ASSERT_TRUE(WaitUntil([&] { return inbox.List().ReaderMessage().has_value(); }));
    // The icons the code puts into the bar once, beside those of the markup: none keeps the colour of
    // the theme it was drawn in (the dark theme's bar showed them as if disabled).
    for (int round = 0; round < 2; ++round) {
        inbox.SetupFeature().ToggleTheme();
        const QColor muted = Theme::Color("Muted", inbox.Variant());
        for (const char* name : {"Reply", "Forward", "MoveMail", "NotJunk"}) {
            auto* button = inbox.Layout().Part<ContentButton>(name);
            ASSERT_NE(button, nullptr) << name;
            auto* icon = qobject_cast<VectorIcon*>(button->TemplateContent());
            ASSERT_NE(icon, nullptr) << name;
            EXPECT_EQ(icon->Stroke(), muted) << name << " " << round;
        }
    }
}

TEST(WindowHandlers, WindowKeys) {
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    std::vector<bool> panes;
    inbox.SetupFeature().focusMailPane = [&](bool backwards) {
        panes.push_back(backwards);
        return true;
    };
    QWidget* rows = inbox.Layout().Part("Rows");
    QTest::keyClick(rows, Qt::Key_F6);
    QTest::keyClick(rows, Qt::Key_F6, Qt::ShiftModifier);
    QTest::keyClick(rows, Qt::Key_F6, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(panes, (std::vector<bool>{false, true})) << "Control+Shift+F6 is no pane step";

    // Ctrl+K from the list opens the search row and selects the search text, also from inside a field.
    auto* query = inbox.Layout().Part<QLineEdit>("Query");
    query->setText("devis");
    QTest::keyClick(rows, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(inbox.searchOpen);
    EXPECT_TRUE(query->hasFocus());
    EXPECT_EQ(query->selectedText(), "devis");
    EXPECT_EQ(query->text(), "devis") << "the field's own Ctrl+K (delete to the end) does not run";

    // Escape returns from a message read in place of the list, unless the sender details are open.
    int returned = 0;
    bool details = false;
    inbox.SetupFeature().returnToList = [&] { ++returned; };
    inbox.SetupFeature().senderDetailsOpen = [&] { return details; };
    inbox.replacesList = true;
    inbox.Router().SetReading(true);
    QTest::keyClick(rows, Qt::Key_Escape);
    details = true;
    QTest::keyClick(rows, Qt::Key_Escape);
    EXPECT_EQ(returned, 1);
    inbox.Router().SetReading(false);

    // Off the mail pages F6 is no pane step; Escape on a centre page steps back.
    inbox.Go(kAppearance);
    inbox.Go(kAbout);
    panes.clear();
    QTest::keyClick(inbox.Layout().Part("Screen"), Qt::Key_F6);
    EXPECT_TRUE(panes.empty());
    QTest::keyClick(inbox.Layout().Part("Screen"), Qt::Key_Escape);
    EXPECT_NE(inbox.Page(), kAbout);
}

TEST(WindowHandlers, EscapeOnTheWelcomePageWithoutAStoreDoesNothing) {
    LiveWindow w;
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start(false));
    ASSERT_EQ(inbox.Page(), kWelcome);
    QTest::keyClick(inbox.Layout().Part("Screen"), Qt::Key_Escape);
    EXPECT_EQ(inbox.Page(), kWelcome);
}

TEST(WindowHandlers, ArchiveAndDeleteInTheirOwnFolderMoveBackToTheInbox) {
    MailPeers& peers = MailPeers::Get();
    const std::string user = "bob@example.test";
    // Dovecot may have made the trash already; the create then only complains.
    for (const char* folder : {"Archive", "Trash"}) peers.dovecot.Doveadm({"mailbox", "create", "-u", user, folder});
    peers.Deliver(user, "kept", "Archive");
    peers.Deliver(user, "binned", "Trash");
    const int inbox0 = peers.Count(user, "INBOX");
    LiveWindow w;
    w.Seed({{Account("bob"), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());

    for (const auto& [button, folder, path] : {std::tuple{"Archive", FolderSlot::Archive, "Archive"},
                                               std::tuple{"Delete", FolderSlot::Trash, "Trash"}}) {
        SCOPED_TRACE(button);
        ListFolder(inbox, folder);
        // The refresh after the step before may load the page again on top of the switch: wait for the row.
        ASSERT_TRUE(WaitUntil([&] { return inbox.Layout().Part<QListView>("Rows")->model()->rowCount() == 1; }));
        const int before = peers.Count(user, "INBOX");
        Button(inbox, button)->click();
        EXPECT_EQ(inbox.Layout().Part<QListView>("Rows")->model()->rowCount(), 0) << "the row leaves the list at once";
        ASSERT_TRUE(WaitUntil([&] { return peers.Count(user, "INBOX") == before + 1; }));
        EXPECT_EQ(peers.Count(user, path), 0);
        ASSERT_TRUE(WaitUntil([&] { return inbox.mailLock.Available() == 1; }));
        EXPECT_EQ(inbox.Store()->Search(0, "", ListCursor::First(), folder, ListTab::All, "", false, 0).size(), 0u);
    }
    EXPECT_EQ(peers.Count(user, "INBOX"), inbox0 + 2);
    EXPECT_EQ(inbox.Store()->Search(0, "", ListCursor::First(), FolderSlot::Inbox, ListTab::All, "", false, 0).size(),
              static_cast<std::size_t>(inbox0 + 2))
        << "the store follows the server";

    // Archive in the inbox archives; Star changes the flag on the server too; Up on the first row does nothing.
    ListFolder(inbox, FolderSlot::Inbox);
    auto* rows = inbox.Layout().Part<QListView>("Rows");
    const int count = rows->model()->rowCount();
    Button(inbox, "Up")->click();
    EXPECT_EQ(rows->currentIndex().row(), 0);
    // A message without attachments has no files page.
    Button(inbox, "MailDetails")->click();
    EXPECT_EQ(inbox.Page(), kList);
    Button(inbox, "Star")->click();
    ASSERT_TRUE(WaitUntil([&] {
        std::string out;
        peers.dovecot.Doveadm({"search", "-u", user, "mailbox", "INBOX", "FLAGGED"}, &out);
        return !out.empty();
    }));
    // A second change of the message waits until the first has finished.
    ASSERT_TRUE(WaitUntil([&] { return inbox.Changes().ChangingKeys().empty(); }));
    Button(inbox, "Archive")->click();
    EXPECT_EQ(rows->model()->rowCount(), count - 1);
    ASSERT_TRUE(WaitUntil([&] { return peers.Count(user, "Archive") == 1; }));
}

}  // namespace
}  // namespace tarnwick
