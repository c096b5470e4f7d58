/*
 * Connects the window's named controls and key presses to the list, the reader, the pages and the
 * change pipeline. Setup looks up controls by name in the skeleton and binds lambdas that read the
 * selected row, the current page and the optional hooks at the moment of use, so hooks may be set
 * after wiring. Row actions alter a copy of the selected row and pass it to Change, which pairs it
 * with the row still shown. Handlers that touch the drawer, the reading state or the search row
 * set that state first and call layoutPanels afterwards. Key presses reach WindowKey through an
 * application-wide event filter.
 */
#include "setup/InboxSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>

#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/ContentButton.h"
#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "reader/InboxReader.h"
#include "shell/ListView.h"
#include "settings/InboxAppearance.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "sidebar/InboxSideBar.h"
#include "check/InboxCheck.h"
#include "setup/InboxChanges.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/MailFolder.h"
#include "store/MessageKey.h"

namespace tarnwick {

using namespace pages;

namespace {

// The window's keys: every key press meant for a widget of the window, before the widget sees it, so
// that Ctrl+K also works from inside a text field; popups (menus, flyouts) are windows of their own and
// keep their keys.
class WindowKeys : public QObject {
public:
    // The window is the QObject parent, so the filter is deleted with it, and Qt then drops it
    // from the application's filters.
    WindowKeys(QWidget* window, std::function<bool(int, Qt::KeyboardModifiers)> handler)
        : QObject(window), window_(window), handler_(std::move(handler)) {
        qApp->installEventFilter(this);
    }

protected:
    // True ends the event here, false lets it travel on. Qt offers a key press that a widget
    // ignores to its parent widget, again through this filter, so handler_ can run more than once
    // for one press and must cope with that when it returns false.
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* widget = qobject_cast<QWidget*>(target);
        // isAncestorOf is false for a widget in another window, even one whose parent chain leads
        // back to this window.
        if (!widget || (widget != window_ && !window_->isAncestorOf(widget))) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // WindowKey compares modifiers with ==, so the keypad flag has to go: Control plus keypad
        // arrives there as plain ControlModifier.
        return handler_(key->key(), key->modifiers() & ~Qt::KeypadModifier);
    }

private:
    QWidget* window_;
    std::function<bool(int, Qt::KeyboardModifiers)> handler_;
};

// The position is the number in the button's name: "Nav1" opens the inbox on its starred tab.
// Order and length must agree with the six buttons that Navigation() collects.
constexpr std::array<std::pair<FolderSlot, ListTab>, 6> kNavigation{{{FolderSlot::Inbox, ListTab::All},
                                                                      {FolderSlot::Inbox, ListTab::Starred},
                                                                      {FolderSlot::Sent, ListTab::All},
                                                                      {FolderSlot::Drafts, ListTab::All},
                                                                      {FolderSlot::Archive, ListTab::All},
                                                                      {FolderSlot::Trash, ListTab::All}}};

}  // namespace

// Only stores what it is given; wiring waits for Setup. SetupFeatures holds references, so the
// objects behind them must outlive this one.
InboxSetup::InboxSetup(WindowServices& window, SetupFeatures features)
    : w_(window), features_(std::move(features)) {}

InboxSetup::~InboxSetup() = default;

// A button that Part does not find stays in the result as a null entry, so that index i still
// means "Nav" + i. Callers test each pointer.
std::vector<QAbstractButton*> InboxSetup::Navigation() const {
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < 6; ++i)
        buttons.push_back(w_.Layout().Part<QAbstractButton>("Nav" + std::to_string(i)));
    return buttons;
}

std::vector<QAbstractButton*> InboxSetup::Tabs() const {
    std::vector<QAbstractButton*> buttons;
    for (const char* name : {"All", "Unread", "Stars"})
        buttons.push_back(w_.Layout().Part<QAbstractButton>(name));
    return buttons;
}

// A name without a button is skipped silently. The surface is the connection's context, so the
// handler is dropped when the surface is destroyed. Each call adds a connection, so binding a name
// twice runs both handlers on one click.
void InboxSetup::On(std::string_view control, std::function<void()> handler) {
    if (auto* button = w_.Layout().Part<QAbstractButton>(control))
        QObject::connect(button, &QAbstractButton::clicked, &w_.Surface(), std::move(handler));
}

// Returns a copy, so a handler may change it without touching the list's model.
std::optional<Header> InboxSetup::SelectedRow() const {
    auto* rows = w_.Layout().Part<QListView>("Rows");
    if (!rows || !rows->selectionModel()) return std::nullopt;
    const QModelIndex current = rows->currentIndex();
    // In Qt the current index can remain after the selection is cleared, so both must agree;
    // otherwise an action would hit a row that no longer looks selected.
    if (!current.isValid() || !rows->selectionModel()->isSelected(current)) return std::nullopt;
    const QVariant value = current.data(MessageRowDelegate::HeaderRole);
    if (!value.canConvert<Header>()) return std::nullopt;
    return value.value<Header>();
}

void InboxSetup::WithRow(const std::function<void(const Header&)>& handler) const {
    if (const std::optional<Header> row = SelectedRow()) handler(*row);
}

// Selecting the old text lets the next typed character replace it.
void InboxSetup::FocusQuery() {
    if (auto* query = w_.Layout().Part<QLineEdit>("Query")) {
        query->setFocus(Qt::ShortcutFocusReason);
        query->selectAll();
    }
}

// To be called once: a second call would connect the buttons again and install a second key
// filter.
void InboxSetup::Setup() {
    WindowServices& w = w_;
    Skeleton& ui = w.Layout();
    // The folder and message actions wire their own controls where those features are built.
    features_.sideBar.RebuildAccounts();
    // The not-junk action comes with the folder actions; its icon is there before, so the bar never shows
    // an empty gap.
    for (const auto& [name, icon, color, size] :
         {std::tuple{"Reply", "reply", "Muted", 19}, std::tuple{"Forward", "forward", "Muted", 19},
          std::tuple{"ResumeDraft", "edit", "Accent", 19}, std::tuple{"NotJunk", "shield", "Muted", 20}})
        if (auto* button = ui.Part<ContentButton>(name); button && !button->TemplateContent())
            button->SetTemplateContent(w.SkeletonIcon(icon, color, size));

    // The hook is tested at the click, not here, so it may be set or replaced after Setup.
    On("ResumeDraft", [this] { WithRow([this](const Header& row) { if (resume) resume(row); }); });
    On("RefreshMail", [this] {
        auto* chooser = w_.Layout().Part<QComboBox>("Account");
        // The chooser has one entry before the accounts: entry 0 gives -1, entry 1 gives account
        // 0. Without a chooser the value is -1 too.
        features_.check.Receive(chooser ? chooser->currentIndex() - 1 : -1, false, false, false);
    });
    const std::vector<QAbstractButton*> navigation = Navigation();
    for (std::size_t i = 0; i < navigation.size(); ++i)
        if (navigation[i])
            QObject::connect(navigation[i], &QAbstractButton::clicked, &w.Surface(), [this, i] {
                // The side bar's scope is read at the click, so the button follows the account
                // chosen by then.
                features_.list().Navigate(kNavigation[i].first, kNavigation[i].second,
                                          features_.sideBar.MailScope());
            });
    On("Star", [this] {
        // The row comes by value: the flag is flipped on a copy, and Change can still compare it
        // with the unchanged shown row.
        WithRow([this](Header row) {
            row.Favorite = !row.Favorite;
            Change(row);
        });
    });
    On("Read", [this] {
        WithRow([this](Header row) {
            row.Unread = !row.Unread;
            Change(row);
        });
    });
    // In the archive (or the trash) the same button puts the message back in the inbox.
    for (const auto& [name, slot] : {std::pair{"Archive", FolderSlot::Archive}, std::pair{"Delete", FolderSlot::Trash}})
        On(name, [this, slot] {
            WithRow([this, slot](Header row) {
                // The list's view decides, not the row's own folder. While the trash is shown,
                // "Delete" gives Inbox but "Archive" still gives Archive.
                row.Folder = features_.list().MailView() == slot ? FolderSlot::Inbox : slot;
                Change(row);
            });
        });
    On("ThreadOlder", [this] { if (stepConversation) stepConversation(1); });
    On("ThreadNewer", [this] { if (stepConversation) stepConversation(-1); });
    for (const auto& [name, step] : {std::pair{"Up", -1}, std::pair{"Down", 1}})
        On(name, [this, step] {
            auto* rows = w_.Layout().Part<QListView>("Rows");
            if (!rows || !rows->model()) return;
            // An invalid current index has row -1, so "Down" would compute 0 and jump to the first
            // message; the isValid test below prevents that. With 5 rows, "Down" on row 4 gives 5
            // and is refused.
            const int next = rows->currentIndex().row() + step;
            if (!rows->currentIndex().isValid() || next < 0 || next >= rows->model()->rowCount()) return;
            const QModelIndex target = rows->model()->index(next, 0);
            // The current row moves before reading starts, so actions that use SelectedRow and the
            // message being read refer to the same row.
            rows->setCurrentIndex(target);
            rows->scrollTo(target);
            if (beginReading) beginReading(target.data(MessageRowDelegate::HeaderRole).value<Header>());
        });
    On("Menu", [this] {
        features_.pages.Router().SetDrawerOpen(true);
        features_.layoutPanels();
    });
    On("Shade", [this] {
        features_.pages.Router().SetDrawerOpen(false);
        features_.layoutPanels();
    });
    // The flag is the window's own, held by reference. The panels are laid out before the focus
    // moves, so the search row is in place when its box receives it.
    On("MobileSearch", [this] {
        features_.searchOpen = !features_.searchOpen;
        features_.layoutPanels();
        if (features_.searchOpen) FocusQuery();
    });
    On("Shortcut", [this] { FocusQuery(); });
    On("MailModule", [this] {
        // From another page this only goes back to the list; on a list page it closes the open
        // message and the drawer instead.
        if (!PageRouter::ListPage(w_.Page())) return w_.Go(kList);
        features_.pages.Router().SetReading(false);
        features_.pages.Router().SetDrawerOpen(false);
        features_.layoutPanels();
    });
    On("ContactsModule", [this] {
        // The contact is reset only on arrival from another page and before Go; a click while
        // already on the contacts page keeps the open contact.
        if (w_.Page() != kContacts && resetPerson) resetPerson();
        w_.Go(kContacts);
    });
    On("CalendarModule", [this] { w_.Go(kCalendar); });
    On("FilesModule", [this] { w_.Go(kMailFiles); });
    On("MailDetails", [this] {
        if (!PageRouter::ListPage(w_.Page())) return;
        WithRow([this](const Header& row) {
            if (!row.Attachment() || row.Folder == FolderSlot::Trash || row.Folder == FolderSlot::Junk) return;
            // The message and the router's flag are set before Go, so the page finds both when it
            // opens.
            filesMessage = row;
            features_.pages.Router().State().FilesMessage = true;
            w_.Go(kMessageFiles);
        });
    });
    On("AddMailbox", [this] { w_.Go(kAccounts); });
    On("Settings", [this] {
        auto* query = w_.Layout().Part<QLineEdit>("Query");
        // Despite its name this control opens the quick search page; the text typed in "Query" is
        // handed over through the router's state before the page changes.
        features_.pages.Router().State().SearchText = query ? query->text().toStdString() : std::string();
        w_.Go(kQuickSearch);
    });
    On("ThemeSwitch", [this] { w_.Go(w_.phone() ? kMenu : kAppearance); });
    for (const char* name : {"Compose", "Floating"})
        On(name, [this] { if (edit) edit(std::nullopt, "Nouveau message"); });
    On("Reply", [this] { WithRow([this](const Header& row) { if (edit) edit(row, "Répondre"); }); });
    On("Forward", [this] { WithRow([this](const Header& row) { if (edit) edit(row, "Transférer"); }); });

    new WindowKeys(&w.Surface(),
                   [this](int key, Qt::KeyboardModifiers modifiers) { return WindowKey(key, modifiers); });
}

// The first taker wins: the page's own keys, then the pane step, Escape and the search key. False
// leaves the key to the focused widget.
bool InboxSetup::WindowKey(int key, Qt::KeyboardModifiers modifiers) {
    WindowServices& w = w_;
    const int page = w.Page();
    QWidget* screen = w.Layout().Part("Screen");
    // isHidden reports only an explicit hide, so the answer does not depend on whether the window
    // itself is visible at the moment.
    const bool centre = screen && !screen->isHidden();
    const bool list = PageRouter::ListPage(page);
    if (pageKey && pageKey(key, modifiers)) return true;
    if (key == Qt::Key_F6 || key == Qt::Key_Backtab) {
        // Shift+F6 arrives as F6 with Shift; Control or Alt with it is another shortcut.
        const bool backwards = modifiers == Qt::ShiftModifier;
        // Qt delivers Shift+Tab as Backtab with Shift, so it steps backwards just like Shift+F6.
        // Away from the bare list, false leaves Shift+Tab to the normal focus chain.
        if ((modifiers == Qt::NoModifier || backwards) && list && !features_.pages.Router().DrawerOpen() &&
            !centre)
            return focusMailPane && focusMailPane(backwards);
        return false;
    }
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        // With marked messages or an open drawer this case is passed over, and Escape goes on to
        // the tests below.
        if (features_.separateReader() && features_.pages.Router().Reading() &&
            !features_.pages.Router().DrawerOpen() &&
            !(features_.check.markedMessages && features_.check.markedMessages())) {
            // An open sender flyout keeps the message in place: the key is taken, but the list
            // does not come back.
            if (!(senderDetailsOpen && senderDetailsOpen()) && returnToList) returnToList();
            return true;
        }
        if (!centre) return false;
        if (pageEscape && pageEscape()) return true;
        // The welcome page has no page to go back to: it leaves a running wizard, or goes to the
        // list if a store is bound. With neither, Escape is still taken and nothing moves.
        if (page != kWelcome) {
            w.BackPage();
        } else if (wizardActive && wizardActive()) {
            if (leaveWizard) leaveWizard();
        } else if (w.StoreBound()) {
            w.Go(kList);
        }
        return true;
    }
    // Equality shuts out further modifiers, so Ctrl+Shift+K does not match. On macOS Qt reports
    // Command as Control and the Control key as Meta, so both work there.
    if (key == Qt::Key_K && (modifiers == Qt::ControlModifier || modifiers == Qt::MetaModifier)) {
        QLineEdit* box = nullptr;
        if (page == kContacts) box = contactsSearch ? contactsSearch() : nullptr;
        else if (page == kMailFiles && !(filePreviewOpen && filePreviewOpen())) box = filesSearch ? filesSearch() : nullptr;
        // A missing or disabled box, or an open file preview, falls through to the list test
        // instead of taking the key.
        if (box && box->isEnabled()) {
            box->setFocus(Qt::ShortcutFocusReason);
            box->selectAll();
            return true;
        }
        if (list) {
            // Set rather than toggled, unlike "MobileSearch": pressing the key again keeps the
            // search row open.
            features_.searchOpen = true;
            features_.layoutPanels();
            FocusQuery();
            return true;
        }
    }
    return false;
}

void InboxSetup::ToggleTheme() {
    const bool toDark = !w_.dark();
    // The theme number is 1 for dark and 0 for light.
    features_.appearance().SetTheme(toDark ? 1 : 0);
    features_.pages.Router().SetDrawerOpen(false);
    features_.layoutPanels();
}

// Does nothing when the row is no longer among the shown ones, since there is then no earlier
// state to pair it with.
void InboxSetup::Change(const Header& changed) {
    for (const Header& shown : features_.list().ShownRows())
        if (shown.Account == changed.Account && shown.Id == changed.Id) {
            // Only a change from read to unread tells the reader, and it does so before the change
            // is applied.
            if (changed.Unread && !shown.Unread) features_.reader().KeepUnread(changed);
            // The pair is (before, after). Returning here also ends the walk over the shown rows
            // once the change has been handed on.
            return features_.changes.ApplyMailChanges({{shown, changed}});
        }
}

}  // namespace tarnwick
