/*
 * Builds the side bar's mailbox lines and account list, and keeps their counts, order and
 * selection in step with the store. RebuildAccounts refills the account list, then calls
 * ShowMailScope, which rebuilds the lines with ScopeLine and moves the one folder tree widget
 * under the selected line. RefreshCounts reads counts and folders in the background and writes
 * them back on completion. Two numberings meet here: a scope is 0 for the unified box or n for
 * account n, while account indexes into Accounts(), unread_ and the settings calls start at 0,
 * hence the many b - 1 and i + 1.
 */
#include "sidebar/InboxSideBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <algorithm>

#include "diagnostics/DiagnosticLog.h"
#include "layout/EmptyLayout.h"
#include "layout/Skeleton.h"
#include "layout/TextBlock.h"
#include "layout/VectorIcon.h"
#include "layout/WidgetStyler.h"
#include "shell/Background.h"
#include "check/InboxCheck.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "onboarding/InboxAccountForm.h"
#include "start/InboxStart.h"
#include "store/AccountCache.h"
#include "store/MailFolder.h"

namespace tarnwick {

using namespace pages;

namespace {

// Both paths are centred on (7, 7) and so fit the 14 × 14 icon made in ScopeLine: the first runs
// down from (3, 5) to (7, 9) and up again to (11, 5).
constexpr const char* kChevronDown = "M3 5 L7 9 L11 5";
constexpr const char* kChevronRight = "M5 3 L9 7 L5 11";

// Adds to the classes the widget already has, without duplicates, but "active" is always taken off
// first, so passing false clears an earlier mark. Qt does not restyle a widget because a dynamic
// property changed, so callers run Restyle on the container once the rows are in place.
void AddClasses(QWidget* w, std::initializer_list<const char*> classes, bool active) {
    QStringList all = WidgetStyler::Classes(w);
    for (const char* c : classes)
        if (!all.contains(c)) all << c;
    all.removeAll("active");
    if (active) all << "active";
    w->setProperty(WidgetStyler::ClassProperty, all.join(' '));
    w->setProperty("class", all.join(' '));
}

// One line of text that ends with an ellipsis when the side bar is too narrow for it, instead of
// pushing the counts and buttons out of sight.
QLabel* Trimmed(WindowServices& w, const QString& text, bool bold, std::string_view color, double size) {
    // This label is built just to read the font, style sheet and alignment that Txt gives such
    // text; it is never shown and is deleted below.
    QLabel* model = w.Txt(text, bold, color, size);
    auto* label = new TextBlock;
    label->setText(text);
    label->setFont(model->font());
    label->setStyleSheet(model->styleSheet());
    label->setAlignment(model->alignment());
    label->setWordWrap(false);
    label->SetEllipsis(true);
    // With the Ignored policy the layout disregards the text's natural width, so a long address
    // shrinks to the space left, down to one pixel, instead of widening the bar.
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    delete model;
    return label;
}

// The account's 10 × 10 colour dot at the left of a column `width` wide.
QWidget* AccountDot(const QColor& color, int width) {
    auto* dot = new QFrame;
    dot->setObjectName("AccountDot");
    dot->setFixedSize(10, 10);
    // The radius is half the 10 pixel side, which makes the square a circle. The object name in
    // the selector keeps the rule from reaching other widgets, and HexArgb keeps the colour's
    // alpha.
    dot->setStyleSheet("QFrame#AccountDot { border-radius: 5px; background: " + color.name(QColor::HexArgb) + "; }");
    auto* column = new QWidget;
    column->setFixedWidth(width);
    auto* layout = new QHBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dot, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return column;
}

// The fill function runs each time the menu is asked for, so items can depend on the state at that
// moment. The row is the connection's context object, so the handler goes away with it.
void Menu(QWidget* row, std::function<void(QMenu&)> fill) {
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(row, &QWidget::customContextMenuRequested, row, [row, fill](const QPoint& at) {
        // Not the row's child: a count refresh may rebuild the rows while the menu is open.
        QMenu menu;
        fill(menu);
        // The screen position is worked out before the menu's event loop starts. Nothing may use
        // the row after exec returns, since it can be gone by then.
        menu.exec(row->mapToGlobal(at));
    });
}

}  // namespace

InboxSideBar::InboxSideBar(WindowServices& window, SideBarFeatures features)
    : window_(window), features_(std::move(features)) {}

InboxSideBar::~InboxSideBar() = default;

// Gives 0 for the unified box, also when there is no store, fewer than two accounts or no chooser.
// Otherwise the chooser's index is the scope itself: index 2 means account 2, found at
// Accounts()[1]. An empty combo box reports -1, which is raised to 0.
int InboxSideBar::MailScope() const {
    const WindowServices& w = window_;
    if (!w.StoreBound() || w.Accounts().size() < 2) return 0;
    auto* chooser = w.Layout().Part<QComboBox>("Account");
    return chooser ? std::max(0, chooser->currentIndex()) : 0;
}

bool InboxSideBar::SingleAccount() const { return window_.StoreBound() && window_.Accounts().size() == 1; }

QStringList InboxSideBar::Titles() const {
    const WindowServices& w = window_;
    return {w.T("Toutes les boîtes"), w.T("Envoyés"), w.T("Brouillons"), w.T("Archives"), w.T("Corbeille")};
}

// Account numbers, counted from 1, in display order. Accounts without a saved rank get one from
// 1,000,000 up, so they follow the ranked ones in account order. With three accounts and just the
// third saved, at rank 0, the ranks are 1000000, 1000001 and 0, giving {3, 1, 2}.
std::vector<int> InboxSideBar::MailboxSlots() const {
    const WindowServices& w = window_;
    const int count = static_cast<int>(w.Accounts().size());
    const auto& stored = w.StoredPreferences();
    const auto rank = [&](int number) -> long {
        const int index = number - 1;
        if (const auto saved = stored.find(AccountCache::MailboxRank(index)); saved != stored.end()) return saved->second;
        return 1'000'000L + index;
    };
    std::vector<int> places;
    for (int number = 1; number <= count; ++number) places.push_back(number);
    std::stable_sort(places.begin(), places.end(), [&](int a, int b) { return rank(a) < rank(b); });
    return places;
}

// The place counts from 0 and is the position the account ends up in. An unknown account, a place
// out of range or the current place changes nothing.
void InboxSideBar::MoveMailbox(int account, int place) {
    std::vector<int> places = MailboxSlots();
    const auto at = std::find(places.begin(), places.end(), account);
    if (at == places.end() || place < 0 || place >= static_cast<int>(places.size()) ||
        at - places.begin() == place)
        return;
    // Erasing first makes the place an index into the shortened list: moving account 1 to place 2
    // in {1, 2, 3} leaves {2, 3}, then gives {2, 3, 1}. The order saved below is then {1, 2, 0}.
    places.erase(at);
    places.insert(places.begin() + place, account);
    std::vector<int> order;
    for (const int number : places) order.push_back(number - 1);
    WindowServices& w = window_;
    if (!w.Store()) return;
    // The order shown and kept in memory changes only once the store holds it.
    RunInBackground<bool>(
        &w.Surface(),
        [store = w.Store(), order] {
            // The task works on its own copies of the store handle and the order, so it does not
            // touch the side bar's members while the window goes on using them.
            store->SaveMailboxOrder(order);
            return true;
        },
        [this, order, account](bool) {
            WindowServices& window = window_;
            // An account's rank is its position in the order: {1, 2, 0} gives index 1 rank 0,
            // index 2 rank 1 and index 0 rank 2. This comes before ShowMailScope, which sorts the
            // lines by the stored preferences through MailboxSlots.
            for (std::size_t position = 0; position < order.size(); ++position)
                features_.start.KeepPreference(AccountCache::MailboxRank(order[position]), static_cast<int>(position));
            ShowMailScope();
            features_.refreshCacheMeters();
            // Looked up after the redraw because ShowMailScope replaces the lines; a widget
            // fetched earlier would be a discarded one.
            if (auto* scroller = window.Layout().Part<QScrollArea>("MailMenu"))
                if (const auto row = scopeRows_.find(account); row != scopeRows_.end() && row->second)
                    scroller->ensureWidgetVisible(row->second);
        },
        [&w](std::exception_ptr failure) { w.Error(failure); });
}

// The continuation, if given, runs once on each path: at once without a store, after the counts
// and folders are handed over, or after a failure. A failed read is logged and leaves the previous
// counts in place.
void InboxSideBar::RefreshCounts(std::function<void()> next) {
    WindowServices& w = window_;
    if (!w.StoreBound()) {
        WriteCounts();
        if (next) next();
        return;
    }
    struct Counts {
        std::vector<int> Unread, Totals;
        std::vector<MailFolder> Folders;
        std::map<FolderSlot, FolderStyle> Styles;
    };
    RunInBackground<Counts>(
        &w.Surface(),
        [store = w.Store()] {
            return Counts{store->UnreadCounts(FolderSlot::Inbox), store->MessageCounts(FolderSlot::Inbox), store->Folders(),
                          store->FolderStyles()};
        },
        [this, next](Counts counts) {
            // The members are set before WriteCounts, which reads unread_ to fill the labels.
            unread_ = std::move(counts.Unread);
            inboxTotals_ = std::move(counts.Totals);
            WriteCounts();
            if (features_.showFolders) features_.showFolders(std::move(counts.Folders), std::move(counts.Styles));
            if (next) next();
        },
        [this, next](std::exception_ptr failure) {
            window_.Log().Diagnostic("counts", failure);
            if (next) next();
        });
}

// Writes to the account list's labels alone; mailbox lines take their number when ScopeLine builds
// them. An account beyond the end of unread_ counts as 0, and 0 is shown as blank text.
void InboxSideBar::WriteCounts() {
    for (std::size_t i = 0; i < accountCounts_.size(); ++i)
        if (accountCounts_[i]) {
            const int n = i < unread_.size() ? unread_[i] : 0;
            accountCounts_[i]->setText(n > 0 ? QString::number(n) : QString());
        }
}

// The collapsed state is cleared before the scope changes, so choosing a mailbox also opens its
// folders.
void InboxSideBar::SelectScope(int scope) {
    foldersHidden = false;
    features_.showScope(scope);
}

// Takes an index counted from 0, unlike SelectScope. It is set before Go so that it is already in
// place when the status page opens.
void InboxSideBar::OpenAccountSettings(int account) {
    WindowServices& w = window_;
    features_.pages.settingsAccount = account;
    w.Go(kStatus);
}

void InboxSideBar::ShowSideBarSections() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    // True for a bound store with any number of accounts other than one. The footer then gives way
    // to the mailbox lines except on contacts and calendar, and the tree can be collapsed;
    // otherwise the tree stays visible whatever foldersHidden says.
    const bool multi = w.StoreBound() && !SingleAccount();
    const int page = w.Page();
    if (QWidget* footer = ui.Part("AccountFooter")) footer->setVisible(!multi || page == kContacts || page == kCalendar);
    if (QWidget* choices = ui.Part("MailChoices")) choices->setVisible(multi);
    if (QWidget* tree = ui.Part("FolderTree")) tree->setVisible(!multi || !foldersHidden);
}

// There is a single folder tree widget, moved between its own panel and the mailbox lines rather
// than made again. Lines, by contrast, are rebuilt on each full pass, so pointers to them must not
// be kept across a call.
void InboxSideBar::ShowMailScope() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    const bool multi = w.StoreBound() && !SingleAccount();
    QWidget* choices = ui.Part("MailChoices");
    QWidget* tree = ui.Part("FolderTree");
    ShowSideBarSections();
    if (!choices || !tree) return;
    auto* stack = qobject_cast<QBoxLayout*>(choices->layout());
    QPointer<QWidget>& home = treeHome_;
    if (!multi) {
        // Back to its own panel, above the account footer, once the profile no longer has several accounts.
        if (stack && stack->indexOf(tree) >= 0 && home) {
            stack->removeWidget(tree);
            if (auto* homeStack = qobject_cast<QBoxLayout*>(home->layout())) homeStack->insertWidget(1, tree);
        }
        return;
    }
    // A rebuild would take away the line being dragged. Section visibility has already been
    // updated above, so just the lines wait.
    if (draggingAccount != 0) return;
    // Remembered once, while the tree is still outside the mailbox lines; later calls find it
    // inside them and must not take that as its home.
    if (!home && tree->parentWidget() != choices) home = tree->parentWidget();
    if (auto* homeStack = home ? home->layout() : nullptr) homeStack->removeWidget(tree);
    // The tree is passed along because it has to survive the clearing: it is inserted again below.
    EmptyLayout(stack, tree);
    scopeRows_.clear();
    const int scope = MailScope();
    const std::vector<int> places = MailboxSlots();
    std::vector<int> scopes{0};
    scopes.insert(scopes.end(), places.begin(), places.end());
    for (const int b : scopes) {
        QWidget* line = ScopeLine(b);
        stack->addWidget(line);
        if (b >= 1) scopeRows_[b] = line;
    }
    // The unified line sits at 0, so its tree goes to 1. For account n it is the index in places
    // plus 2, one for the unified line and one to land below the account's own. With places {3, 1,
    // 2} and scope 1 the index is 1, so the tree goes to 3, between the lines of accounts 1 and 2.
    int position = 1;
    if (scope >= 1)
        position = static_cast<int>(std::find(places.begin(), places.end(), scope) - places.begin()) + 2;
    stack->insertWidget(std::min(position, stack->count()), tree);
    tree->setContentsMargins(12, 0, 0, 6);
    tree->setVisible(!foldersHidden);
    // The new lines got their classes as properties, which take effect in the style with this
    // pass.
    ui.Styles().Restyle(choices);
}

// Builds the line of one scope: chevron, name with unread count, and an end button. From 1 up, the
// number must be that of an existing account, as Accounts() is indexed without a check. The line
// has no parent until the caller adds it to a layout.
QWidget* InboxSideBar::ScopeLine(int b) {
    WindowServices& w = window_;
    const auto& accounts = w.Accounts();
    const int scope = MailScope();
    const bool active = b == scope;
    const QString label = b >= 1 ? QString::fromStdString(accounts[static_cast<std::size_t>(b - 1)].Address)
                                 : w.T("Boîte unifiée");
    // An account shows its own count, or 0 if none has been read yet; the unified line shows the
    // sum, so {3, 0, 5} gives 8.
    int unread = 0;
    if (b >= 1) unread = b - 1 < static_cast<int>(unread_.size()) ? unread_[static_cast<std::size_t>(b - 1)] : 0;
    else
        for (const int n : unread_) unread += n;

    QWidget* marker = b >= 1 ? features_.pages.Dot(b - 1) : w.Icon("mail", "Muted", 16);
    QLabel* name = Trimmed(w, label, active, active ? "Accent" : "Ink", 13);
    QLabel* count = w.Txt(unread >= 1 ? QString::number(unread) : QString(), false, "Muted", 12);
    count->setObjectName("ScopeCount");
    QAbstractButton* row = w.Tap(w.Columns("Auto,*,Auto", {marker, name, count}, 7), [this, b] { SelectScope(b); },
                                 {}, label);
    row->setObjectName(QStringLiteral("MailboxScope%1").arg(b));
    AddClasses(row, {"nav", "mailboxScope"}, active);

    QAbstractButton* end = nullptr;
    if (b >= 1) {
        end = w.Tap(w.Icon("settings", "Muted", 15), [this, b] { OpenAccountSettings(b - 1); });
        end->setAccessibleName(w.T("Paramètres de") + " " + label);
        end->setObjectName(QStringLiteral("MailboxSettings%1").arg(b));
    } else {
        QLabel* plus = w.Txt("+", false, "Ink", 19);
        plus->setAlignment(Qt::AlignCenter);
        end = w.Tap(plus, [this] { features_.form.SetupAccount(-1); });
        end->setAccessibleName(w.T("Ajouter un compte"));
        end->setObjectName("MailboxAdd");
    }
    // The settings and add buttons share one size, so the names and counts of the lines end at the
    // same edge.
    end->setFixedSize(26, 32);
    if (end->layout()) end->layout()->setContentsMargins(2, 2, 2, 2);
    end->setToolTip(end->accessibleName());

    // Points down just for the selected scope with its folders open, since that is the line the
    // tree hangs under.
    const bool down = active && !foldersHidden;
    auto* path = new VectorIcon;
    path->SetCanvas(0);
    path->SetGeometry(down ? kChevronDown : kChevronRight);
    path->SetStrokeWidth(1.6);
    path->SetRoundEnds(true);
    path->SetStroke(w.Paint("Muted"));
    path->setFixedSize(14, 14);
    QAbstractButton* chevron = w.Tap(path, [this, b] {
        // The scope is read at the click, not taken from when the line was built. On the selected
        // line the chevron toggles the tree; on another it selects that mailbox, which opens its
        // folders. Both may replace this chevron, so nothing should follow them here.
        if (b == MailScope()) {
            foldersHidden = !foldersHidden;
            ShowMailScope();
        } else {
            SelectScope(b);
        }
    }, "mailChevron");
    chevron->setFixedSize(22, 28);
    chevron->setObjectName(QStringLiteral("MailboxChevron%1").arg(b));
    chevron->setAccessibleName((down ? w.T("Replier les dossiers") : w.T("Afficher les dossiers")) + " · " + label);
    chevron->setToolTip(chevron->accessibleName());

    if (b >= 1) {
        Menu(row, [this, b](QMenu& menu) {
            WindowServices& window = window_;
            menu.addAction(window.T("Paramètres du compte"), [this, b] { OpenAccountSettings(b - 1); });
            menu.addSeparator();
            const std::vector<int> places = MailboxSlots();
            // Worked out when the menu opens, so it reflects the current order. With {3, 1, 2},
            // account 3 is at place 0: moving up is disabled, and moving down asks for place 1,
            // giving {1, 3, 2}.
            const int place = static_cast<int>(std::find(places.begin(), places.end(), b) - places.begin());
            QAction* up = menu.addAction(window.T("Monter la boîte"), [this, b, place] { MoveMailbox(b, place - 1); });
            QAction* down = menu.addAction(window.T("Descendre la boîte"), [this, b, place] { MoveMailbox(b, place + 1); });
            up->setEnabled(place - 1 >= 0);
            down->setEnabled(place + 1 < static_cast<int>(places.size()));
        });
        if (enableMailboxDrag) enableMailboxDrag(row, b);
    }
    QWidget* line = w.Columns("Auto,*,Auto", {chevron, row, end}, 0);
    line->setObjectName(QStringLiteral("MailboxLine%1").arg(b));
    return line;
}

// Refills the account list in account order, not in the saved mailbox order. Without a store the
// names come from the mail check, and rows have no settings button or menu.
void InboxSideBar::RebuildAccounts() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    UpdateAccountBadges();
    const bool bound = w.StoreBound();
    if (auto* section = ui.Part<QLabel>("AccountSection")) section->setText(SingleAccount() ? w.T("COMPTE") : w.T("COMPTES"));
    QWidget* list = ui.Part("Accounts");
    // Both lists are emptied before their widgets are, and refilled one entry per account, so
    // position i is account index i. WriteCounts relies on that match with unread_.
    accountButtons_.clear();
    accountCounts_.clear();
    if (list && list->layout()) {
        EmptyLayout(list->layout());
        const auto& accounts = w.Accounts();
        const std::vector<std::string> names = features_.check.Names();
        const int count = bound ? static_cast<int>(accounts.size()) : static_cast<int>(names.size());
        for (int i = 0; i < count; ++i) {
            const QString address = bound ? QString::fromStdString(accounts[static_cast<std::size_t>(i)].Address)
                                          : QString::fromStdString(names[static_cast<std::size_t>(i)]);
            // Carries nothing but the account index, so that Color() can supply a colour when no
            // store holds one.
            Header sample;
            sample.Account = i;
            const QColor color(QString::fromStdString(bound ? accounts[static_cast<std::size_t>(i)].Color : sample.Color()));
            QWidget* dot = AccountDot(color, bound ? 16 : 24);
            QLabel* text = Trimmed(w, address, false, "Ink", bound ? 13 : 15);
            QLabel* number = w.Txt(QString(), false, "Muted", 13);
            number->setObjectName("AccountCount");
            auto* grid = w.Columns("Auto,*,Auto", {dot, text, number}, 0);
            QAbstractButton* button = w.Tap(grid, [this, i] {
                WindowServices& window = window_;
                // The page is read at the click, as the same button serves several pages: on
                // contacts and calendar it passes the index itself, elsewhere the scope, one
                // higher because 0 is the unified box.
                const int page = window.Page();
                if (page == kContacts || page == kCalendar) {
                    if (focusSource) focusSource(i);
                } else {
                    features_.showScope(i + 1);
                }
            });
            AddClasses(button, {"nav"}, false);
            button->setObjectName(QStringLiteral("AccountButton%1").arg(i));
            if (bound) {
                AddClasses(button, {"nav", "mailboxScope"}, false);
                number->setVisible(!SingleAccount());
                if (button->layout()) button->layout()->setContentsMargins(2, 0, 2, 0);
                button->setToolTip(address);
                QAbstractButton* settings = w.Tap(w.Icon("settings", "Muted", 16), [this, i] { OpenAccountSettings(i); });
                settings->setFixedSize(28, 32);
                settings->setAccessibleName(w.T("Paramètres de") + " " + address);
                settings->setToolTip(settings->accessibleName());
                Menu(button, [this, i](QMenu& menu) {
                    menu.addAction(window_.T("Paramètres du compte"), [this, i] { OpenAccountSettings(i); });
                });
                QWidget* line = w.Columns("*,Auto", {button, settings}, 0);
                // Rows keep their height: space the bar has left stays below them, not between them.
                line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
                list->layout()->addWidget(line);
            } else {
                button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
                list->layout()->addWidget(button);
            }
            accountButtons_.push_back(button);
            accountCounts_.push_back(number);
        }
        ui.Styles().Restyle(list);
        // The section's scroll viewer sizes itself to the rows: it asks again now that their number changed.
        for (QWidget* up = list; up && up != ui.Part("AccountFooter"); up = up->parentWidget()) up->updateGeometry();
    }
    // The number labels were created blank, so the counts already held are written in now, without
    // a new read.
    WriteCounts();
    ShowMailScope();
    // The meters follow the accounts, their order and the theme.
    features_.refreshCacheMeters();
}

// The badge telling accounts apart is hidden when the list can hold mail from one account only: a
// single account, or a scope other than the unified box.
void InboxSideBar::UpdateAccountBadges() {
    if (QWidget* rows = window_.Layout().Part("Rows"))
        WidgetStyler::SetClass(rows, "hideAccountBadge", SingleAccount() || MailScope() != 0);
}

}  // namespace tarnwick
