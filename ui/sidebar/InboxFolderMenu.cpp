// The folder context menu of the side bar's entries: the items FolderTreeRules lists for the slot, as
// they stood at the render that attached the menu, made into a QMenu when it is opened.
#include <QAction>
#include <QHash>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>

#include "layout/Skeleton.h"
#include "layout/VectorIcon.h"
#include "shell/ListView.h"
#include "check/InboxCheck.h"
#include "settings/InboxAppearance.h"
#include "setup/InboxChanges.h"
#include "setup/InboxSetup.h"
#include "shell/AsyncSemaphore.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "start/InboxStart.h"
#include "shell/Symbols.h"
#include "sidebar/FolderRowsView.h"
#include "sidebar/InboxFolderTree.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;
using Rules = FolderTreeRules;
using Kind = FolderTreeRules::MenuItem::Kind;


namespace {

// Passes the path on with its length, since a string_view need not end in a null character.
QIcon MenuIcon(std::string_view name, const QColor& color, int size) {
    const std::string_view path = Symbols::Path(name);
    return QIcon(FolderRowsView::Glyph(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())), color, size, 2));
}

}  // namespace

// Turns the clicked entry into a list view, a tab and a scope. A scope is the account number plus
// one, so account 2 gives scope 3, and 0 stands for the unified box.
void InboxFolderTree::OpenFolder(const std::shared_ptr<const Snapshot>& seen, FolderSlot slot,
                                 std::optional<int> account, std::function<void()> done) {
    int scope = 0;
    if (account) {
        scope = *account + 1;
    } else if (slot >= FolderSlot::User) {
        // A user folder's slot leads to the account that holds it: the first folder with that slot
        // gives the scope. If none matches, the scope stays 0.
        for (const MailFolder& f : *seen->Folders)
            if (f.View == slot) {
                scope = f.Account + 1;
                break;
            }
    }
    // Slot numbers of zero or less have no list view of their own and land on the inbox; -1
    // additionally picks the starred tab.
    features_.list.Navigate(SlotNumber(slot) > 0 ? slot : FolderSlot::Inbox,
                      SlotNumber(slot) == -1 ? ListTab::Starred : ListTab::All, scope, std::move(done));
}

// Builds from the snapshot of the latest finished render. Before there is one, BuildMenu returns a
// menu without items.
std::unique_ptr<QMenu> InboxFolderTree::FolderMenu(FolderSlot slot, std::optional<int> account) {
    return BuildMenu(seen_, slot, account);
}

// The caller owns the menu and gets one in every case, possibly empty. The actions hold the
// snapshot by shared pointer, so they keep working on the folders the user saw even if
// SetFolderList replaces the list meanwhile.
std::unique_ptr<QMenu> InboxFolderTree::BuildMenu(const std::shared_ptr<const Snapshot>& seen, FolderSlot slot,
                                                  std::optional<int> account) {
    WindowServices& w = window_;
    auto menu = std::make_unique<QMenu>();
    if (!seen) return menu;
    const QColor muted = w.Paint("Muted");
    const auto& addresses = seen->Addresses;
    // Lives only for this call. The address lambda may therefore capture a reference into the
    // snapshot, which the seen parameter keeps alive until the method returns.
    const Rules::MenuInput input{
        slot,
        account,
        *seen->Folders,
        seen->Styles,
        seen->Emptying,
        seen->FavouriteRows,
        [seen](int a) { return seen->Unlocked.contains(a); },
        [seen](int a) { return seen->Google.contains(a); },
        [&addresses](int a) {
            return a >= 0 && a < static_cast<int>(addresses.size()) ? addresses[static_cast<std::size_t>(a)] : std::string();
        },
        [seen](const MailFolder& f) {
            // Asks merely whether there is any place to move the folder to; the targets themselves
            // are not kept.
            return !Rules::MoveTargets(f, *seen->Folders, seen->Google.contains(f.Account), true).empty();
        }};
    // Colour and pin are written together by CustomizeFolder, so the action that changes one must
    // pass the other along unchanged. Both come from the snapshot and not from the live styles.
    const auto style = seen->Styles.find(slot);
    const std::optional<std::string> color = style == seen->Styles.end() ? std::nullopt : style->second.Color;
    const bool pinned = style != seen->Styles.end() && style->second.Pinned;
    QMenu* owner = menu.get();
    // Adds a submenu in which the position of a label is the value stored for it. Reordering
    // labels would change the meaning of preferences already saved: in the Show list, "Masquer" is
    // third and stores 2.
    const auto options = [this, &w, owner, muted](const QString& title, const std::string& key,
                                                  const std::vector<const char*>& labels) {
        QMenu* sub = owner->addMenu(MenuIcon("settings", muted, 16), title);
        const int current = Rules::Preference(w.StoredPreferences(), key, 0);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            QAction* choice = sub->addAction(w.T(labels[i]), [this, key, i] { SetFolderOption(key, static_cast<std::int32_t>(i)); });
            if (static_cast<int>(i) == current) choice->setIcon(MenuIcon("check", muted, 16));
        }
    };

    for (const Rules::MenuItem& item : Rules::Menu(input)) {
        QString label;
        // An address is shown as it is: an "&" in it is no shortcut mark.
        if (item.Literal) label = QString::fromStdString(item.Label).replace('&', QStringLiteral("&&"));
        else if (item.Numbers.size() == 2)
            label = QString::fromStdString(FormatText(w.Language(), item.Label, item.Numbers[0], item.Numbers[1]));
        else label = w.T(item.Label);
        const QIcon icon = item.Icon.empty() ? QIcon() : MenuIcon(item.Icon, muted, 16);
        // The actions run after the item list is gone, so they capture this copy and not the item.
        const std::optional<MailFolder> folder = item.Folder;
        // Items that need no action of their own, or a whole submenu, are finished in this switch
        // and continue with the next item. The others fall out of it and get an action below.
        switch (item.What) {
            case Kind::Separator: menu->addSeparator(); continue;
            case Kind::Info: menu->addAction(label)->setEnabled(false); continue;
            case Kind::Colour: {
                QMenu* sub = menu->addMenu(MenuIcon("folder", color ? QColor(QString::fromStdString(*color)) : muted, 16), label);
                for (const auto& [name, entry] : Palette()) {
                    const QColor drawn = entry ? QColor(QString::fromStdString(*entry)) : muted;
                    // Both sides are optionals, so the default entry, which has no colour, is
                    // ticked when the folder has none either.
                    sub->addAction(MenuIcon(entry == color ? "check" : "folder", drawn, 17), name,
                                   [this, slot, entry = entry, pinned] { CustomizeFolder(slot, entry, pinned); });
                }
                continue;
            }
            case Kind::Count: {
                std::vector<const char*> labels{"Par défaut", "Non lus", "Tous les messages", "Masquer le compteur"};
                // Goes last so that the four labels before it keep their stored values 0 to 3;
                // this one stores 4.
                if (item.Code == 5) labels.push_back("Conversations");
                options(label, Rules::CountKey(slot), labels);
                continue;
            }
            case Kind::Show:
                options(label, Rules::ShowKey(slot), {"Toujours afficher", "Afficher si non lu", "Masquer"});
                continue;
            default: break;
        }
        std::function<void()> act;
        switch (item.What) {
            case Kind::EmptyUnified:
                // Collects the trash folders of all accounts in the snapshot when the item is
                // chosen, not while the menu is built.
                act = [this, seen] {
                    std::vector<MailFolder> trash;
                    for (const MailFolder& f : *seen->Folders)
                        if (f.View == FolderSlot::Trash) trash.push_back(f);
                    if (features_.emptyUnifiedTrash) features_.emptyUnifiedTrash(trash);
                };
                break;
            case Kind::Open: act = [this, seen, slot, account] { OpenFolder(seen, slot, account, {}); }; break;
            case Kind::Search:
                act = [this, seen, slot, account] {
                    // The search field is opened and focused from the callback handed to the
                    // navigation, not directly after the call.
                    OpenFolder(seen, slot, account, [this] {
                        if (features_.openSearch) features_.openSearch();
                        if (auto* query = window_.Layout().Part<QLineEdit>("Query")) query->setFocus();
                    });
                };
                break;
            case Kind::Refresh:
                act = [this, folder, account] {
                    // An entry without a folder checks mail instead, for the given account or with
                    // -1 when there is none.
                    if (!folder) features_.check.Receive(account.value_or(-1), false, false, false);
                    else if (features_.refreshFolder) features_.refreshFolder(*folder);
                };
                break;
            // Flips the pin and hands the colour back as it was.
            case Kind::Favourite: act = [this, slot, color, pinned] { CustomizeFolder(slot, color, !pinned); }; break;
            case Kind::PinUp: act = [this, slot] { ShiftPin(slot, -1); }; break;
            case Kind::PinDown: act = [this, slot] { ShiftPin(slot, 1); }; break;
            case Kind::ManageFolders:
            // The two items differ only in the page they open. Both need a Folder from the rules,
            // because the action dereferences it, and the account is set before the page is
            // opened.
            case Kind::Reconnect: {
                const int page = item.What == Kind::Reconnect ? kStatus : kFolders;
                act = [this, folder, page] {
                    features_.pages.settingsAccount = folder->Account;
                    window_.Go(page);
                };
                break;
            }
            case Kind::Prompt:
                act = [this, folder, code = item.Code] {
                    if (features_.folderPrompt) features_.folderPrompt(*folder, code);
                };
                break;
            default: break;
        }
        QAction* action = menu->addAction(icon, label);
        action->setEnabled(item.Enabled);
        // The surface is the context object, so the connection ends with it. Items that were given
        // no action stay unconnected.
        if (act) QObject::connect(action, &QAction::triggered, &w.Surface(), [act] { act(); });
    }
    return menu;
}

}  // namespace tarnwick
