// The message rows' context menu and the reader's folder buttons.
#include "selection/InboxMessageMenu.h"

#include <QDialog>
#include <QAbstractButton>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <algorithm>

#include "base/Errors.h"
#include "layout/ContentButton.h"
#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "shell/ListView.h"
#include "reader/InboxReader.h"
#include "selection/InboxReaderKeys.h"
#include "selection/InboxSelection.h"
#include "setup/InboxSetup.h"
#include "shell/PageRouter.h"
#include "shell/WindowServices.h"
#include "sidebar/InboxFolderTree.h"

namespace tarnwick {
namespace {

// Tests isHidden, which concerns the part's own state: a button that was not hidden itself counts
// as shown even while the page around it is off screen. A part the layout does not have counts as
// not shown.
bool Shown(const Skeleton& ui, const char* name) {
    const QWidget* part = ui.Part(name);
    return part && !part->isHidden();
}

// The order of the folder chooser: the system folders by slot, every user folder counting as 100.
int ChooserRank(FolderSlot slot) { return std::min(SlotNumber(slot), SlotNumber(FolderSlot::User)); }

}  // namespace

InboxMessageMenu::InboxMessageMenu(WindowServices& window, MessageMenuFeatures features)
    : window_(window), features_(features) {}

InboxMessageMenu::~InboxMessageMenu() = default;

// Wraps the action in a check made at click time, because the reader can move on while the menu is
// open. The row is captured by value and compared as a whole record; on a mismatch, or with no
// message open, the click does nothing. Actions passed in may therefore dereference
// ReaderMessage() without testing it.
MessageMenuEntry InboxMessageMenu::ItemFor(const Header& row, const QString& label, std::string icon,
                                    std::function<void()> action) {
    return {label, std::move(icon), [this, row, action = std::move(action)] {
                const std::optional<Header>& open = features_.list.ReaderMessage();
                if (open && *open == row) action();
            }};
}

// Settles first whether a menu may open at all, then brings the row into the reader, then builds
// the entries from the row as it was passed in. While marks exist the reader is left alone: the
// answer is either nullopt or the entries of the marked messages.
std::optional<std::vector<MessageMenuEntry>> InboxMessageMenu::RowOptions(const Header& row) {
    WindowServices& w = window_;
    const Skeleton& ui = w.Layout();
    const std::vector<Header>& marked = features_.selection.Marked();
    if (!marked.empty()) {
        if (std::find(marked.begin(), marked.end(), row) == marked.end()) return std::nullopt;
        return features_.readerKeys.SelectionOptions();
    }
    if (auto* rows = ui.Part<QListView>("Rows"); rows && rows->model()) {
        for (int i = 0; i < rows->model()->rowCount(); ++i) {
            const QModelIndex index = rows->model()->index(i, 0);
            // Rows are matched by record value. Setting another current index opens its message,
            // but setting the index that is current already would change nothing, so in that case
            // the row is shown directly, unless the reader holds it. A row the model lacks leaves
            // the reader as it is.
            if (index.data(MessageRowDelegate::HeaderRole).value<Header>() == row) {
                if (rows->currentIndex() != index) rows->setCurrentIndex(index);
                else if (!(features_.list.ReaderMessage() && *features_.list.ReaderMessage() == row)) features_.list.Show(row);
                break;
            }
        }
    }
    // Builds an action that edits a copy of the open message and hands the copy to the setup. The
    // optional is dereferenced untested, so the result may only be used through ItemFor, whose
    // check runs just before it.
    const auto change = [this](std::function<void(Header&)> edit) {
        return [this, edit = std::move(edit)] {
            Header copy = *features_.list.ReaderMessage();
            edit(copy);
            features_.setup.Change(copy);
        };
    };
    std::vector<MessageMenuEntry> items;
    // The reader's own button decides between the draft and the reply entries, not the row's
    // folder, so this must come after the row was opened above.
    if (Shown(ui, "ResumeDraft")) {
        items.push_back(ItemFor(row, w.T("Modifier le brouillon"), "edit", [this, row] {
            if (features_.setup.resume) features_.setup.resume(row);
        }));
    } else {
        items.push_back(ItemFor(row, w.T("Répondre"), "reply", [this, row] {
            if (features_.setup.edit) features_.setup.edit(row, "Répondre");
        }));
        items.push_back(ItemFor(row, w.T("Transférer"), "forward", [this, row] { ForwardRow(row); }));
    }
    items.push_back(MessageMenuEntry::Line());
    items.push_back(ItemFor(row, row.Unread ? w.T("Marquer comme lu") : w.T("Marquer comme non lu"), "mail",
                            change([](Header& r) { r.Unread = !r.Unread; })));
    items.push_back(ItemFor(row, row.Favorite ? w.T("Retirer des favoris") : w.T("Ajouter aux favoris"), "star",
                            change([](Header& r) { r.Favorite = !r.Favorite; })));
    if (row.Folder == FolderSlot::Junk)
        items.push_back(ItemFor(row, w.T("Ce n’est pas un pourriel"), "shield",
                                change([](Header& r) { r.Folder = FolderSlot::Inbox; })));
    // Offers the folders of the row's account except the one it is in: an inbox message of account
    // 0 gets account 0's folders without the inbox. When none is left, the whole submenu is
    // dropped instead of showing empty.
    if (Shown(ui, "MoveMail")) {
        MessageMenuEntry move{w.T("Déplacer vers"), "folder", {}, {}};
        for (const MailFolder& folder : features_.folders.FolderList())
            if (folder.Account == row.Account && folder.View != row.Folder) {
                const FolderSlot slot = folder.View;
                move.Children.push_back(
                    ItemFor(row, features_.folders.FolderName(slot), "folder", change([slot](Header& r) { r.Folder = slot; })));
            }
        if (!move.Children.empty()) items.push_back(std::move(move));
    }
    if (InboxReader::CanArchive(row)) {
        const bool archived = row.Folder == FolderSlot::Archive;
        // The direction is fixed when the menu is built and captured, so the click does what the
        // label said: out of the archive goes to the inbox, anything else into the archive.
        items.push_back(ItemFor(row, archived ? w.T("Désarchiver") : features_.reader.ArchiveLabel(row.ArchiveCount()), "archive",
                                change([archived](Header& r) { r.Folder = archived ? FolderSlot::Inbox : FolderSlot::Archive; })));
    }
    if (localArchiveOption && row.Real && row.Folder != FolderSlot::Drafts) {
        MessageMenuEntry copy = localArchiveOption({row});
        // The same message, whatever its flags did meanwhile (opening it marks it read): the copy takes
        // the row's bytes, which the store checks again, not a state the menu's label showed.
        copy.Action = [this, row, action = std::move(copy.Action)] {
            const std::optional<Header>& open = features_.list.ReaderMessage();
            if (open && open->Account == row.Account && open->Id == row.Id && action) action();
        };
        items.push_back(std::move(copy));
    }
    const bool trashed = row.Folder == FolderSlot::Trash;
    // Restoring puts the message into the inbox, whatever folder it was in before the trash.
    items.push_back(ItemFor(row, trashed ? w.T("Restaurer") : w.T("Mettre à la corbeille"), "trash",
                            change([trashed](Header& r) { r.Folder = trashed ? FolderSlot::Inbox : FolderSlot::Trash; })));
    return items;
}

// Forwards the row, or polls until its body is there. Each round passes on the time waited so far
// and begins by checking that the row is still the open message, so opening another one ends the
// wait silently.
void InboxMessageMenu::ForwardRow(const Header& row, int waitedMs) {
    WindowServices& w = window_;
    const std::optional<Header>& open = features_.list.ReaderMessage();
    if (!open || !(*open == row)) return;
    QWidget* forward = w.Layout().Part("Forward");
    // An enabled Forward button is the sign that the body can be forwarded.
    if (forward && forward->isEnabled()) {
        if (features_.setup.edit) features_.setup.edit(row, "Transférer");
        return;
    }
    // The body is not in yet: the forward waits for its load, as long as the load itself may take.
    if (waitedMs == 0 && !features_.reader.ReaderLoading() && row.Real) features_.reader.LoadText(row);
    // Comes back every ReadStepMs, adding that step to waitedMs, until LoadLimitMs is reached. A
    // load is started above in the first round only, so a failed one is not repeated. The surface
    // is the timer's context: once it is destroyed, the pending round no longer fires.
    if (features_.reader.ReaderLoading() && waitedMs < InboxReader::LoadLimitMs) {
        QTimer::singleShot(InboxReader::ReadStepMs, &w.Surface(), [this, row, waitedMs] { ForwardRow(row, waitedMs + InboxReader::ReadStepMs); });
        return;
    }
    // Reached when nothing is loading any more but the button stayed disabled, or when the time is
    // used up.
    w.Error(std::make_exception_ptr(InvalidOperationException("Contenu indisponible pour le transfert.")));
}

// Returns no entries when no message is open. The open message is copied, so the list is built
// from one state throughout.
std::vector<MessageMenuEntry> InboxMessageMenu::MoveMailOptions() {
    std::vector<MessageMenuEntry> items;
    const std::optional<Header> open = features_.list.ReaderMessage();
    if (!open) return items;
    std::vector<MailFolder> folders;
    for (const MailFolder& folder : features_.folders.FolderList())
        if (folder.Account == open->Account && folder.View != open->Folder) folders.push_back(folder);
    // User folders all share one rank, so the sort has to be stable to keep them in folder-list
    // order behind the system folders.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const MailFolder& a, const MailFolder& b) { return ChooserRank(a.View) < ChooserRank(b.View); });
    for (const MailFolder& folder : folders) {
        const FolderSlot slot = folder.View;
        items.push_back(ItemFor(*open, features_.folders.FolderName(slot), "folder", [this, slot] {
            Header copy = *features_.list.ReaderMessage();
            copy.Folder = slot;
            features_.setup.Change(copy);
        }));
    }
    return items;
}

void InboxMessageMenu::SetupMessageActions() {
    WindowServices& w = window_;
    auto* rows = w.Layout().Part<QListView>("Rows");
    if (!rows) return;
    rows->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area such as this list, Qt reports the position in viewport coordinates. That
    // is what indexAt expects, and why the popup position is mapped from the viewport and not from
    // the list itself. A click below the last row gives an invalid index and no menu.
    QObject::connect(rows, &QWidget::customContextMenuRequested, &w.Surface(), [this, rows](const QPoint& at) {
        const QModelIndex index = rows->indexAt(at);
        const QVariant value = index.data(MessageRowDelegate::HeaderRole);
        if (!index.isValid() || !value.canConvert<Header>()) return;
        const std::optional<std::vector<MessageMenuEntry>> items = RowOptions(value.value<Header>());
        if (!items) return;
        QMenu* menu = BuildMenu(window_, *items, rows);
        menu->setObjectName("RowMenu");
        // popup returns at once while the menu stays open, so the menu has to delete itself when
        // it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(rows->viewport()->mapToGlobal(at));
    });
}

void InboxMessageMenu::SetupFolderActions() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    if (auto* notJunk = ui.Part<ContentButton>("NotJunk")) {
        notJunk->SetTemplateContent(w.SkeletonIcon("shield", "Muted", 20));
        QObject::connect(notJunk, &QAbstractButton::clicked, &w.Surface(), [this] {
            // The message and its folder are tested again on the click, as the button is wired
            // once and serves whichever message is open then.
            const std::optional<Header> open = features_.list.ReaderMessage();
            if (!open || open->Folder != FolderSlot::Junk) return;
            Header copy = *open;
            copy.Folder = FolderSlot::Inbox;
            features_.setup.Change(copy);
        });
    }
    if (auto* move = ui.Part<ContentButton>("MoveMail"))
        QObject::connect(move, &QAbstractButton::clicked, &w.Surface(), [this, move] {
            if (!features_.list.ReaderMessage()) return;
            // The entries are built anew on each click, for the message open at that moment. The
            // menu drops down from the button's lower left corner.
            QMenu* menu = BuildMenu(window_, MoveMailOptions(), move);
            menu->setObjectName("MoveMailMenu");
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(move->mapToGlobal(QPoint(0, move->height())));
        });
    if (auto* drafts = ui.Part<QAbstractButton>("LocalDrafts"))
        QObject::connect(drafts, &QAbstractButton::clicked, &w.Surface(), [this] { window_.Go(pages::kLocalDrafts); });
}

}  // namespace tarnwick
