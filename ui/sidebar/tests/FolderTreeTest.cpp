// The side bar's folder tree in the real window, against Dovecot (nested folders, special-use folders)
// and against a store shaped like a Gmail account's (no server: the account stays locked).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLayout>
#include <QMenu>
#include <QTimer>
#include <QToolTip>

#include "shell/ListView.h"
#include "layout/WidgetStyler.h"
#include "shell/PageRouter.h"
#include "sidebar/tests/FolderWindow.h"
#include "shell/StartView.h"

namespace tarnwick {
namespace {

using namespace testing_folders;

// The rows a panel of the tree paints (its own, not those of a panel inside it): name and indent.
std::vector<std::pair<QString, int>> Rows(QWidget* panel) {
    std::vector<std::pair<QString, int>> rows;
    for (int i = 0; panel && panel->layout() && i < panel->layout()->count(); ++i)
        if (auto* view = qobject_cast<FolderRowsView*>(panel->layout()->itemAt(i)->widget()); view && view->isVisibleTo(panel))
            for (const FolderRowsView::Row& row : view->Rows()) rows.emplace_back(row.Name, row.Indent);
    return rows;
}

QStringList MenuTexts(QMenu& menu) {
    QStringList texts;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) texts << a->text() + (a->isEnabled() ? "" : " (off)");
    return texts;
}

// The texts of the menu the action opens (it returns once the menu is closed); empty when none opened.
QStringList MenuOpenedBy(const std::function<void()>& action) {
    QStringList shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown = MenuTexts(*popup);
            popup->close();
        }
    });
    look.start(10);
    action();
    WaitUntil([&] { return !shown.isEmpty(); }, 2000);
    return shown;
}

FolderSlot SlotOf(const Inbox& w, const std::string& path) {
    for (const MailFolder& f : w.FolderTree().FolderList())
        if (f.Path == path) return f.View;
    return FolderSlot::Inbox;
}

TEST(FolderTree, NestedFoldersCountersAndFavouritesAgainstDovecot) {
    const std::string user = "tree@example.test";
    for (const char* folder : {"INBOX/Projets", "INBOX/Projets/Alpha", "Archive", "Work", "Work/Sub", "Zeta"})
        Create(user, folder);
    Deliver(user, "INBOX", "bonjour", 2);
    Deliver(user, "Work", "travail", 3);
    Deliver(user, "Drafts", "brouillon", 2);
    Window w({user}, [](AccountCache& store) {
        store.SetFolderStyle(FolderSlot::Sent, std::nullopt, true);
        for (const MailFolder& f : store.Folders())
            if (f.Path == "Work") store.SetFolderStyle(f.View, "#BA2034", true);
    });
    ASSERT_TRUE(w.Started());
    Inbox& inbox = *w.inbox;

    // Inbox children, indented by depth, under the inbox; the others in path order after junk.
    EXPECT_EQ(Rows(w.Part("InboxChildren")),
              (std::vector<std::pair<QString, int>>{{"Projets", 14}, {"Alpha", 28}}));
    EXPECT_TRUE(w.Part("InboxChildren")->isVisibleTo(inbox.window()));
    const auto server = Rows(w.Part("ServerFolders"));
    ASSERT_EQ(server.size(), 4u);
    EXPECT_EQ(server[0].first, "Pourriel");
    EXPECT_EQ(server[1], (std::pair<QString, int>{"Work", 0}));
    EXPECT_EQ(server[2], (std::pair<QString, int>{"Sub", 14}));
    EXPECT_EQ(server[3].first, "Zeta");
    // Archive found by its name sits in its navigation button.
    EXPECT_TRUE(w.Part("Nav4")->isVisibleTo(inbox.window()));

    // Favourites first, by name without saved positions; user folders' counters are their unread.
    ASSERT_EQ(inbox.FolderTree().FavouriteRows().size(), 2u);
    EXPECT_EQ(RowTexts(inbox.FolderTree().FavouriteRows()[0].second).first, "Envoyés");
    EXPECT_EQ(RowTexts(inbox.FolderTree().FavouriteRows()[1].second), (std::pair<QString, QString>{"Work", "3"}));
    EXPECT_TRUE(w.Part("PinnedFolders")->isVisibleTo(inbox.window()));
    inbox.FolderTree().ShiftPin(FolderSlot::Sent, -1);  // already first
    EXPECT_EQ(RowTexts(inbox.FolderTree().FavouriteRows()[0].second).first, "Envoyés");
    inbox.FolderTree().ShiftPin(FolderSlot::Sent, 1);
    EXPECT_EQ(RowTexts(inbox.FolderTree().FavouriteRows()[0].second).first, "Work");
    EXPECT_EQ(inbox.StoredPreferences().at("folder.pin.1"), 1);

    // Counters per mode.
    auto* badge0 = w.Part<QLabel>("Badge0");
    EXPECT_EQ(badge0->text(), "2");
    inbox.FolderTree().SetFolderOption("folder.count.0", 3);
    EXPECT_EQ(badge0->text(), "");
    inbox.FolderTree().SetFolderOption("folder.count.0", 2);
    EXPECT_EQ(badge0->text(), "2");
    // The drafts counter: the drafts folder's messages, and the user's choice also when the counter is
    // written between redraws (a saved, sent or discarded draft).
    auto* badge3 = w.Part<QLabel>("Badge3");
    EXPECT_EQ(badge3->text(), "2");
    inbox.FolderTree().SetFolderOption("folder.count.2", 3);
    EXPECT_EQ(badge3->text(), "");
    inbox.FolderTree().DraftCount();
    EXPECT_EQ(badge3->text(), "");
    inbox.FolderTree().SetFolderOption("folder.count.2", 0);
    EXPECT_EQ(badge3->text(), "2");
    const FolderSlot work = SlotOf(inbox, "Work");
    inbox.FolderTree().SetFolderOption(FolderTreeRules::ShowKey(SlotOf(inbox, "Zeta")), 1);  // no unread: hidden
    EXPECT_EQ(Rows(w.Part("ServerFolders")).size(), 3u);
    ASSERT_TRUE(inbox.FolderTree().FolderRows().contains(work));

    // The folder's menu: counts, appearance, and the operations of an editable folder.
    std::unique_ptr<QMenu> menu = inbox.FolderTree().FolderMenu(work, std::nullopt);
    const QStringList texts = MenuTexts(*menu);
    EXPECT_EQ(texts.front(), "3 message(s) · 3 non lu(s) (off)");
    for (const char* item : {"Ouvrir", "Retirer des favoris", "Descendre dans les favoris", "Déplacer vers…", "Renommer…",
                             "Supprimer…", "Nouveau dossier à la racine…", "Créer un sous-dossier…",
                             "Tout marquer comme lu…", "Tout marquer comme non lu… (off)"})
        EXPECT_TRUE(texts.contains(item)) << item << "\n" << texts.join("\n").toStdString();
    EXPECT_FALSE(texts.contains("Monter dans les favoris"));  // it is first now

    // Opening the folder from its row lights it and titles the list.
    ClickRow(inbox.FolderTree().FolderRows().at(work));
    ASSERT_TRUE(WaitUntil([&] { return inbox.List().MailView() == work && !inbox.List().Loading(); }));
    EXPECT_EQ(w.Part<QLabel>("BoxTitle")->text(), "Work");
    EXPECT_TRUE(inbox.FolderTree().FolderRows().at(work).Row().Active);
    EXPECT_TRUE(inbox.FolderTree().FavouriteRows()[0].second.Row().Active);  // the favourite Work too
    // The point of the screen over a row tells which entry a drop lands on.
    const FolderRowRef sub = inbox.FolderTree().FolderRows().at(SlotOf(inbox, "Work/Sub"));
    const std::optional<FolderRowRef> hit = inbox.FolderTree().FolderAt(sub.View->mapToGlobal(sub.Rect().center()));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->Row().Slot, sub.Row().Slot);
    EXPECT_FALSE(inbox.FolderTree().FolderAt(w.Part("BoxTitle")->mapToGlobal(QPoint(2, 2))).has_value());

    // Tab goes through the tree in the order it is shown.
    {
        const std::vector<FolderRowsView*> views = inbox.FolderTree().FolderViews();
        ASSERT_EQ(views.size(), 5u);
        const std::vector<QWidget*> shown{views[0], w.Part("Nav0"), views[1], views[2], w.Part("Nav1"),
                                          w.Part("Nav5"), views[3], views[4]};
        // The chain is a ring: walked once round from the favourites.
        std::vector<QWidget*> chain;
        QWidget* at = views[0];
        do {
            if (std::find(shown.begin(), shown.end(), at) != shown.end()) chain.push_back(at);
            at = at->nextInFocusChain();
        } while (at && at != views[0]);
        EXPECT_EQ(chain, shown);
    }

    // The keyboard: from the clicked row down to the next one, Enter opens it; the menu key opens the
    // menu of the row it is on.
    sub.View->setFocus();
    QTest::keyClick(sub.View, Qt::Key_Down);
    QTest::keyClick(sub.View, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return inbox.List().MailView() == sub.Row().Slot && !inbox.List().Loading(); }));
    const QStringList shown = MenuOpenedBy([&] { QTest::keyClick(sub.View, Qt::Key_Menu); });
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.contains("Créer un sous-dossier…")) << shown.join("\n").toStdString();
    // The pointer over Work, a drop about to land on junk: looked at in the pictures.
    const FolderRowRef junk = inbox.FolderTree().FolderRows().at(FolderSlot::Junk);
    QTest::mouseMove(junk.View, inbox.FolderTree().FolderRows().at(work).Rect().center());
    inbox.FolderTree().MarkFolderDrop(junk);
    inbox.FolderTree().MarkFolderDragged(sub);
    EXPECT_EQ(junk.View->DropRow(), junk.Index);
    EXPECT_EQ(sub.View->FadedRow(), sub.Index);
    w.Shot("tree-light");
    inbox.SetVariant(ThemeVariant::Dark);
    EXPECT_EQ(junk.View->DropRow(), -1) << "a redraw clears the drop mark";
    EXPECT_EQ(sub.View->FadedRow(), -1);
    inbox.FolderTree().MarkFolderDrop(junk);
    w.Shot("tree-dark");
    inbox.FolderTree().MarkFolderDrop(std::nullopt);
    EXPECT_EQ(junk.View->DropRow(), -1);
    inbox.SetVariant(ThemeVariant::Light);
    for (int i = 0; i < 8 && inbox.width() != 700; ++i) {
        inbox.resize(700, 900);
        QCoreApplication::processEvents();
    }
    inbox.Router().SetDrawerOpen(true);
    inbox.LayoutPanels();
    w.Shot("tree-narrow");
}

TEST(FolderTree, GmailShapedStoreShowsViewsAndLabels) {
    Window w(
        [](AccountCache& store) {
            Profile gmail;
            gmail.Address = "alice@gmail.com";
            gmail.Incoming = Endpoint{"imap.gmail.com", 993, false, gmail.Address};
            gmail.Outgoing = Endpoint{"smtp.gmail.com", 465, false, gmail.Address};
            gmail.Label = "Alice";
            store.Save(gmail, nullptr);
            store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
            store.Register(0, "[Gmail]/Sent Mail", FolderSlot::Sent, u'/');
            store.Register(0, "[Gmail]/Trash", FolderSlot::Trash, u'/');
            for (const char* path : {"[Gmail]/Starred", "[Gmail]/Important", "[Gmail]/All Mail", "Clients",
                                     "Clients/Zurich", "Banque", "Perso <img src=x>"})
                store.Register(0, path, std::nullopt, u'/');
        },
        true);
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->StartFeature().StartFinished() && !w.inbox->FolderTree().FolderList().empty(); }));
    Inbox& inbox = *w.inbox;
    // The starred view is the Gmail folder, listed under the inbox; no archive folder, no archive button.
    EXPECT_FALSE(w.Part("Nav1")->isVisibleTo(inbox.window()));
    EXPECT_FALSE(w.Part("Nav4")->isVisibleTo(inbox.window()));
    EXPECT_EQ(Rows(w.Part("GoogleViews")),
              (std::vector<std::pair<QString, int>>{{"Messages suivis", 0}, {"Important", 0}}));
    auto* server = w.Part("ServerFolders");
    const auto rows = Rows(server);
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "Tous les messages");
    // The labels section comes last, with its heading and buttons; sub-labels nest.
    QWidget* labels = server->layout()->itemAt(server->layout()->count() - 1)->widget();
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->findChild<QLabel*>()->text(), "Libellés");
    auto* create = labels->findChild<QAbstractButton*>("CreateLabel");
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(create->isEnabled());  // the account is locked
    EXPECT_EQ(Rows(labels), (std::vector<std::pair<QString, int>>{
                                {"Banque", 0}, {"Clients", 0}, {"Zurich", 14}, {"Perso <img src=x>", 0}}));
    // A name from the server that looks like markup is shown as it is, in the row and in its tooltip.
    const FolderRowRef perso = inbox.FolderTree().FolderRows().at(SlotOf(inbox, "Perso <img src=x>"));
    QHelpEvent help(QEvent::ToolTip, perso.Rect().center(), perso.View->mapToGlobal(perso.Rect().center()));
    QCoreApplication::sendEvent(perso.View, &help);
    EXPECT_TRUE(QToolTip::text().contains("&lt;img src=x&gt;")) << QToolTip::text().toStdString();
    QToolTip::hideText();
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(perso.View);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->childCount(), static_cast<int>(perso.View->Rows().size()));
    QAccessibleInterface* row = reader->child(perso.Index);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::Button);
    EXPECT_EQ(row->text(QAccessible::Name), "Perso <img src=x>");
    // A nested label is heard by its whole path.
    const FolderRowRef zurich = inbox.FolderTree().FolderRows().at(SlotOf(inbox, "Clients/Zurich"));
    EXPECT_EQ(reader->child(zurich.Index)->text(QAccessible::Name), "Clients/Zurich");
    // A screen reader's press opens the label; a right click on a row (the event Qt makes of it) opens
    // that row's menu.
    QAccessibleActionInterface* press = row->actionInterface();
    ASSERT_NE(press, nullptr);
    press->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(WaitUntil([&] { return inbox.List().MailView() == perso.Row().Slot && !inbox.List().Loading(); }));
    const QStringList shown = MenuOpenedBy([&] {
        const QPoint at = zurich.Rect().center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, zurich.View->mapToGlobal(at));
        QCoreApplication::sendEvent(zurich.View, &click);
    });
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(inbox.List().MailView(), perso.Row().Slot) << "a right click opens nothing";
    EXPECT_TRUE(shown.contains("Supprimer le libellé… (off)")) << shown.join("\n").toStdString();
    w.Shot("gmail-light");
    inbox.SetVariant(ThemeVariant::Dark);
    w.Shot("gmail-dark");

    // A Gmail system folder offers no rename, move or delete; a label does, and a locked account reconnects.
    std::unique_ptr<QMenu> system = inbox.FolderTree().FolderMenu(SlotOf(inbox, "[Gmail]/All Mail"), 0);
    QStringList texts = MenuTexts(*system);
    EXPECT_FALSE(texts.contains("Renommer…"));
    EXPECT_TRUE(texts.contains("Reconnecter"));
    std::unique_ptr<QMenu> label = inbox.FolderTree().FolderMenu(SlotOf(inbox, "Clients"), 0);
    texts = MenuTexts(*label);
    EXPECT_TRUE(texts.contains("Renommer… (off)"));
    EXPECT_TRUE(texts.contains("Supprimer le libellé… (off)"));
}

}  // namespace
}  // namespace tarnwick
