/*
 * Turns the mail folders, their styles and the stored preferences into the rows, badges and
 * context menus of the side bar. SetFolderList only stores its data; RenderFolderList then
 * rebuilds the rows of five views, records where each slot landed and takes the snapshot from
 * which the menus are built. UpdateFolderTitle relies on those recorded positions to mark the
 * active row, so they must match the latest render. Changes made by the user go through ShiftPin,
 * SetFolderOption or CustomizeFolder, which render again themselves. A scope counts accounts from
 * 1, with 0 for all of them, while an account number counts from 0.
 */
#include "sidebar/InboxFolderTree.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextDocument>
#include <algorithm>
#include <array>

#include "accounts/GoogleMail.h"
#include "contacts/ContactText.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/Skeleton.h"
#include "layout/TextBlock.h"
#include "layout/VectorIcon.h"
#include "layout/WidgetStyler.h"
#include "shell/Background.h"
#include "shell/ListView.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "sidebar/InboxSideBar.h"
#include "check/InboxCheck.h"
#include "setup/InboxChanges.h"
#include "setup/InboxSetup.h"
#include "shell/AsyncSemaphore.h"
#include "shell/WindowServices.h"
#include "start/InboxStart.h"
#include "shell/Symbols.h"
#include "store/AccountCache.h"
#include "text/Case.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;
using Rules = FolderTreeRules;


namespace {

// The names are text keys that Palette translates when asked. The null colour marks the entry that
// removes a folder's colour.
const std::vector<std::pair<const char*, const char*>> kPalette{{"Par défaut", nullptr},
                                                                       {"Bleu", "#2563EB"},
                                                                       {"Orange", "#F97316"},
                                                                       {"Bleu ciel", "#38BDF8"},
                                                                       {"Violet", "#6961C5"},
                                                                       {"Rose", "#CC4777"},
                                                                       {"Rouge", "#BA2034"},
                                                                       {"Corail", "#FF7A59"},
                                                                       {"Jaune", "#D9AC28"}};

void SetClasses(QWidget* w, const QString& classes) {
    w->setProperty(WidgetStyler::ClassProperty, classes);
    w->setProperty("class", classes);
}

// Sets (or, without a colour, removes) the stroke an icon takes over the style's own.
void SetStrokeSetting(QWidget* icon, const std::optional<std::string>& color) {
    if (!icon) return;
    // The property holds settings separated by semicolons, and those other than the stroke must
    // survive. "FontSize=11;Stroke=#2563EB" without a colour becomes "FontSize=11"; with "#BA2034"
    // it becomes "FontSize=11;Stroke=#BA2034".
    QStringList entries = icon->property(WidgetStyler::LocalProperty).toString().split(';', Qt::SkipEmptyParts);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const QString& e) { return e.startsWith("Stroke="); }),
                  entries.end());
    if (color) entries.append("Stroke=" + QString::fromStdString(*color));
    const QString joined = entries.join(';');
    // Every render passes here for each navigation icon, so the restyling is kept for a real
    // change.
    if (icon->property(WidgetStyler::LocalProperty).toString() != joined) {
        icon->setProperty(WidgetStyler::LocalProperty, joined);
        if (WidgetStyler* styler = WidgetStyler::Of(icon)) styler->Restyle(icon);
    }
}

}  // namespace

InboxFolderTree::InboxFolderTree(WindowServices& window, FolderTreeFeatures features)
    : window_(window), features_(std::move(features)) {
    WindowServices& w = window_;
    for (int i = 0; i < 6; ++i) {
        // Standing menus of the navigation buttons until the first render replaces them.
        if (QWidget* nav = w.Layout().Part("Nav" + std::to_string(i))) nav->setContextMenuPolicy(Qt::CustomContextMenu);
    }
}

InboxFolderTree::~InboxFolderTree() = default;

// Takes any number: one outside the account list, such as -1, is simply not a Google account.
bool InboxFolderTree::GoogleAccount(int account) const {
    const auto& accounts = window_.Accounts();
    return account >= 0 && account < static_cast<int>(accounts.size()) &&
           GoogleMail::Matches(accounts[static_cast<std::size_t>(account)]);
}

FolderDisplayInfo InboxFolderTree::FolderDisplay(const MailFolder& folder) const {
    return Rules::FolderDisplay(folder, GoogleBox(folder));
}

// Compares by the rules of the interface language, whose index is clamped to the language list.
// Equal names are not less than each other in either direction, as a sort needs.
bool InboxFolderTree::NameLess(const std::string& a, const std::string& b) const {
    const auto& languages = Languages();
    const int language = std::clamp(window_.Language(), 0, static_cast<int>(languages.size()) - 1);
    return ContactText::Compare(a, b, languages[static_cast<std::size_t>(language)].Culture) < 0;
}

// Gives the name to show for a slot. The fixed slots have set names; any other is looked up in the
// folder list, where the first folder with the slot decides. A slot that has no folder there, such
// as a pin left from a folder that is gone, gets a general word.
QString InboxFolderTree::FolderName(FolderSlot slot) const {
    const WindowServices& w = window_;
    switch (slot) {
        case FolderSlot::Inbox: return w.T("Réception");
        case FolderSlot::Sent: case FolderSlot::Drafts: case FolderSlot::Archive: case FolderSlot::Trash:
            // Indexed by slot number, so the side bar must keep its titles in slot order.
            return features_.sideBar.Titles()[SlotNumber(slot)];
        case FolderSlot::Junk: return w.T("Pourriel");
        case FolderSlot::Templates: return w.T("Modèles");
        default: break;
    }
    for (const MailFolder& f : *folders_)
        if (f.View == slot) {
            const FolderDisplayInfo display = FolderDisplay(f);
            return display.Translate ? w.T(display.Name) : QString::fromStdString(display.Name);
        }
    return w.T("Dossier");
}

int InboxFolderTree::CountMode(FolderSlot slot) const { return Rules::CountMode(window_.StoredPreferences(), slot); }

QString InboxFolderTree::FolderBadge(FolderSlot slot, const std::vector<MailFolder>& folders, int fallback) const {
    return QString::fromStdString(Rules::FolderBadge(slot, folders, fallback, CountMode(slot)));
}

const std::vector<std::pair<const char*, const char*>>& InboxFolderTree::Colors() { return kPalette; }

// Translates at each call, so the names follow a change of language.
std::vector<std::pair<QString, std::optional<std::string>>> InboxFolderTree::Palette() const {
    std::vector<std::pair<QString, std::optional<std::string>>> palette;
    for (const auto& [name, color] : kPalette)
        palette.emplace_back(window_.T(name), color ? std::optional<std::string>(color) : std::nullopt);
    return palette;
}

// Puts a new list in place and never edits the old one, because the snapshots of earlier renders
// share it. Nothing is redrawn here; the rows show the new folders after the next
// RenderFolderList.
void InboxFolderTree::SetFolderList(std::vector<MailFolder> folders, std::map<FolderSlot, FolderStyle> styles) {
    folders_ = std::make_shared<const std::vector<MailFolder>>(std::move(folders));
    styles_ = std::move(styles);
}

// The rules are handed the names as displayed, so an order that goes by name can change with the
// language.
std::vector<FolderSlot> InboxFolderTree::PinnedOrder() const {
    return Rules::PinnedOrder(
        styles_, *folders_, window_.StoredPreferences(), [this](FolderSlot s) { return FolderName(s).toStdString(); },
        [this](const std::string& a, const std::string& b) { return NameLess(a, b); });
}

// Moves a favourite by one step, up with -1 and down with 1. The rules are told which pins the
// last render really put on screen, since a pinned slot may have no row in the current scope.
void InboxFolderTree::ShiftPin(FolderSlot slot, int step) {
    WindowServices& w = window_;
    std::set<FolderSlot> shown;
    for (const auto& [s, row] : favouriteRows_) shown.insert(s);
    const auto writes = Rules::ShiftPin(PinnedOrder(), slot, step, [&](FolderSlot s) { return shown.contains(s); },
                                        w.StoredPreferences());
    // No writes means nothing moved, so the rows can stay as they are.
    if (writes.empty()) return;
    for (const auto& [key, value] : writes) {
        features_.start.KeepPreference(key, value);
        features_.rememberAppearance(key, value);
    }
    RenderFolderList();
}

// Stores one choice from the count or show submenu and renders with it. The folders page is drawn
// again as well when it is open.
void InboxFolderTree::SetFolderOption(const std::string& key, std::int32_t value) {
    WindowServices& w = window_;
    features_.start.KeepPreference(key, value);
    features_.rememberAppearance(key, value);
    RenderFolderList();
    if (w.Page() == kFolders) w.Draw();
}

// Sets colour and pin together, so a caller that changes one has to supply the current value of
// the other.
void InboxFolderTree::CustomizeFolder(FolderSlot slot, const std::optional<std::string>& color, bool pinned) {
    WindowServices& w = window_;
    // The change shows at once, so quick clicks are seen as they come; the writes follow one at a time.
    styles_[slot] = FolderStyle{color, pinned};
    RenderFolderList();
    if (w.Page() == kFolders) w.Draw();
    // The background job gets its own share of the store, which keeps it alive until the write has
    // ended. Without a store the style lasts only in memory.
    const std::shared_ptr<AccountCache> store = w.Store();
    if (!store) return;
    // Writes queue here so that two quick clicks cannot reach the store in the wrong order. Each
    // way out must release the lock exactly once: the success handler does it directly, the
    // failure handler at the end of its reload. A path without a release would block every later
    // style change.
    features_.customisationLock.Acquire([this, store, slot, color, pinned] {
        // The job ends in a comma expression that yields true, because the helper is used here
        // with a bool result.
        RunInBackground<bool>(
            &window_.Surface(), [store, slot, color, pinned] { return store->SetFolderStyle(slot, color, pinned), true; },
            [this](bool) { features_.customisationLock.Release(); },
            [this](std::exception_ptr failure) {
                WindowServices& window = window_;
                window.Log().Diagnostic("folder.style", failure);
                // Made now and captured by value, since the failure it explains belongs to this
                // handler and the reload finishes later.
                const std::string text = T(window.Language(), "Impossible d’enregistrer la personnalisation du dossier.") +
                                         " " + Explain(window.Language(), failure);
                // The stored styles come back in place of the one shown; a failed reload leaves it be.
                features_.sideBar.RefreshCounts([this, text] {
                    WindowServices& again = window_;
                    if (again.Page() == kFolders) again.Draw();
                    again.Tell(text);
                    features_.customisationLock.Release();
                });
            });
    });
}

// Fills the drafts badge and the button for local drafts. With IMAP the badge counts the drafts
// folders on the server and the button stands for the local ones; without IMAP the badge itself
// counts the local drafts.
void InboxFolderTree::DraftCount() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    const int local = features_.pages.localDrafts ? static_cast<int>(features_.pages.localDrafts().size()) : 0;
    const bool imap = features_.check.HasImap();
    if (auto* button = ui.Part<QAbstractButton>("LocalDrafts")) {
        // Hidden without IMAP, where the badge already gives this number, and when there is
        // nothing to list.
        button->setVisible(imap && local > 0);
        const QString text = w.T("Brouillons locaux") + " · " + QString::number(local);
        if (auto* label = button->findChild<QLabel*>()) label->setText(text);
        button->setAccessibleName(text);
    }
    int count = local;
    std::vector<MailFolder> drafts;
    if (imap) {
        count = 0;
        // Scope 2 takes just the folders of account 1; scope 0 takes those of all accounts.
        const int scope = features_.sideBar.MailScope();
        for (const MailFolder& f : *folders_)
            if (f.View == FolderSlot::Drafts && (scope == 0 || f.Account == scope - 1)) {
                count += f.Total;
                drafts.push_back(f);
            }
    }
    // The user's counter choice for the drafts holds here too: the composer and the changes update the
    // counter between redraws.
    const QString text = imap && CountMode(FolderSlot::Drafts) != 0 ? FolderBadge(FolderSlot::Drafts, drafts, 0)
                         : count == 0                            ? QString()
                                                                 : QString::number(count);
    if (auto* badge = ui.Part<QLabel>("Badge3")) badge->setText(text);
}

// Puts everything a view needs into one row, including the scope that is used when the row is
// opened. A row keeps no link to the styles, so a changed colour shows only after another render.
FolderRowsView::Row InboxFolderTree::MakeRow(const QString& name, const std::string& icon, FolderSlot slot,
                                             const QString& count, bool bold, int indent, int scope, bool favourite,
                                             const QString& tip) const {
    const WindowServices& w = window_;
    const auto style = styles_.find(slot);
    const std::optional<std::string> color = style == styles_.end() ? std::nullopt : style->second.Color;
    FolderRowsView::Row row;
    row.Slot = slot;
    row.Name = name;
    row.Count = count;
    row.Tip = tip;
    const std::string_view path = Symbols::Path(icon);
    row.IconPath = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    row.IconSize = favourite ? 18 : 19;
    // The colours of the window styles' "folderFavorite", "folderGlyph" (the active entry's in the accent)
    // and "folderCount"; the user's colour of the folder first.
    row.Icon = color ? QColor(QString::fromStdString(*color)) : w.Paint(favourite ? "Accent" : "Muted");
    // A colour chosen by the user also holds while the row is active; the accent replaces only the
    // standard colour.
    row.ActiveIcon = color ? row.Icon : w.Paint("Accent");
    row.CountColor = w.Paint(favourite ? "Muted" : "Accent");
    row.BoldCount = bold;
    row.Indent = indent;
    row.Scope = scope;
    // The starred tab is shown over the inbox, so the list's slot is still the inbox there. A
    // favourite for the inbox must not light up then, which is why favourites also look at the
    // tab.
    row.Active = features_.list.MailView() == slot && (!favourite || features_.list.MailTab() != ListTab::Starred);
    return row;
}

// Makes the views, the headings and the label buttons on the first render; pinned_ being set marks
// that this is done. Later renders only change their content.
void InboxFolderTree::MakeViews() {
    if (pinned_) return;
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    std::vector<QWidget*> made;
    // Adding the view to the panel's layout makes it a child of the panel, which then owns it.
    const auto place = [&](const char* part) {
        auto* view = new FolderRowsView;
        if (QWidget* panel = ui.Part(part); panel && panel->layout()) panel->layout()->addWidget(view);
        made.push_back(view);
        return view;
    };
    // Added ahead of the favourites view, so that the heading stands above the rows in the same
    // box.
    if (QWidget* box = ui.Part("PinnedFolders"); box && box->layout()) {
        pinnedHeading_ = w.Txt(w.T("DOSSIERS FAVORIS"), true, "Muted", 11);
        SetClasses(pinnedHeading_, QStringLiteral("muted"));
        pinnedHeading_->setProperty(WidgetStyler::LocalProperty, QStringLiteral("FontSize=11;FontWeight=600"));
        pinnedHeading_->setContentsMargins(10, 5, 10, 5);
        box->layout()->addWidget(pinnedHeading_);
        made.push_back(pinnedHeading_);
    }
    pinned_ = place("PinnedFolders");
    children_ = place("InboxChildren");
    views_ = place("GoogleViews");
    server_ = place("ServerFolders");
    // The labels block has a heading line with two buttons above its own view. It joins the
    // ServerFolders panel after the server view, so labels come below the folders, and stays
    // hidden until a Gmail render shows it.
    labels_ = new QWidget;
    auto* stack = new QVBoxLayout(labels_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    labelsTitle_ = w.Txt(w.T("Libellés"), true, "Muted", 13);
    SetClasses(labelsTitle_, QStringLiteral("muted"));
    labelsTitle_->setContentsMargins(10, 5, 10, 5);
    // Looks up the inbox when clicked and not when made, so one button serves whichever account
    // the last render chose. Without an inbox it does nothing.
    manageLabels_ = w.Symbol("settings", w.T("Gérer les libellés"), [this] {
        if (!labelsInbox_) return;
        features_.pages.settingsAccount = labelsInbox_->Account;
        window_.Go(kFolders);
    });
    manageLabels_->setObjectName("ManageLabels");
    createLabel_ = w.Symbol("plus", w.T("Créer un libellé"), [this] {
        if (labelsInbox_ && features_.folderPrompt) features_.folderPrompt(*labelsInbox_, 6);
    });
    createLabel_->setObjectName("CreateLabel");
    labelsLine_ = w.Columns("*,Auto,Auto", {labelsTitle_, manageLabels_, createLabel_}, 3);
    stack->addWidget(labelsLine_);
    labelRows_ = new FolderRowsView;
    stack->addWidget(labelRows_);
    labels_->hide();
    if (QWidget* panel = ui.Part("ServerFolders"); panel && panel->layout()) panel->layout()->addWidget(labels_);
    made.push_back(labels_);
    // Has to follow the creation of the last view, because FolderViews leaves out those that are
    // still null and they would never open anything.
    for (FolderRowsView* view : FolderViews()) {
        view->opened = [this](const FolderRowsView::Row& row) { features_.list.Navigate(row.Slot, ListTab::All, row.Scope); };
    }
    // The keyboard goes through the tree in the order it is shown: made after the skeleton, the views
    // would come last.
    QWidget* nav0 = ui.Part("Nav0");
    // What precedes Nav0 in the chain, not counting the panels holding it (one of those would put the
    // views after everything it holds).
    QWidget* before = nav0 ? nav0->previousInFocusChain() : nullptr;
    while (before && before != nav0 && before->isAncestorOf(nav0)) before = before->previousInFocusChain();
    // Without a widget ahead of Nav0 there is no anchor for the favourites, and the focus order
    // stays as it was made.
    if (before && before != nav0) {
        std::vector<QWidget*> order{before, pinned_, nav0, children_, views_};
        if (QWidget* nav5 = ui.Part("Nav5"))
            order.insert(order.end(), {nav5, server_, manageLabels_, createLabel_, labelRows_});
        // setTabOrder puts its second widget directly after the first. Placing pinned_ after the
        // widget that precedes Nav0 thus already puts it in front of Nav0, and whatever lies
        // between Nav0 and Nav5 ends up after the Google views.
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            // Nav5 keeps its place; the views go after what precedes them.
            if (order[i + 1] != nav0 && order[i + 1] != ui.Part("Nav5")) QWidget::setTabOrder(order[i], order[i + 1]);
        }
    }
    // Done once at the end, when the widgets have their classes, local settings and parents.
    ui.Styles().Restyle(made);
}

// Remembers the inbox for the two buttons first, even if the heading does not exist yet. Without
// an inbox only the heading line goes; the label rows below it are left alone.
void InboxFolderTree::LabelsHeading(const std::optional<MailFolder>& inbox) {
    WindowServices& w = window_;
    labelsInbox_ = inbox;
    if (!labelsLine_) return;
    labelsLine_->setVisible(inbox.has_value());
    if (!inbox) return;
    // Texts follow the language; the buttons act for the inbox of this render.
    if (const QString title = w.T("Libellés"); labelsTitle_->text() != title) labelsTitle_->setText(title);
    // The accessible name doubles as the record of the text last set, so the tooltip is renewed
    // together with it and only when the language has changed.
    for (const auto& [button, text] : {std::pair{manageLabels_.data(), w.T("Gérer les libellés")},
                                       std::pair{createLabel_.data(), w.T("Créer un libellé")}})
        if (button->accessibleName() != text) {
            button->setAccessibleName(text);
            button->setToolTip(text);
        }
    // Creating a label needs the account unlocked, whereas the button that leads to the folders
    // page stays usable.
    createLabel_->setEnabled(w.Unlocked().contains(inbox->Account));
}

// Empty until MakeViews has run. The order is also the one in which FolderAt searches.
std::vector<FolderRowsView*> InboxFolderTree::FolderViews() const {
    std::vector<FolderRowsView*> views;
    for (FolderRowsView* view : {pinned_.data(), children_.data(), views_.data(), server_.data(), labelRows_.data()})
        if (view) views.push_back(view);
    return views;
}

// Takes a point on the screen, because a drag can cross several views, and converts it for each
// one in turn. The index found holds only until the next render replaces the rows.
std::optional<FolderRowRef> InboxFolderTree::FolderAt(const QPoint& global) const {
    for (FolderRowsView* view : FolderViews()) {
        // A hidden view still converts coordinates and could claim a point that belongs to
        // something else.
        if (!view->isVisible()) continue;
        const int index = view->RowAt(view->mapFromGlobal(global));
        if (index >= 0) return FolderRowRef{view, index};
    }
    return std::nullopt;
}

// Moves the drop mark, or removes it when there is no target. The old view is cleared only when
// the mark leaves it: from row 2 to row 3 of one view, a single SetDropRow(3) is enough.
void InboxFolderTree::MarkFolderDrop(const std::optional<FolderRowRef>& target) {
    if (dropMark_.View && (!target || target->View != dropMark_.View)) dropMark_.View->SetDropRow(-1);
    dropMark_ = target.value_or(FolderRowRef{});
    if (dropMark_.View) dropMark_.View->SetDropRow(dropMark_.Index);
}

// Works like the drop mark but is kept apart from it, since the dragged row stays faded while the
// target changes.
void InboxFolderTree::MarkFolderDragged(const std::optional<FolderRowRef>& source) {
    if (draggedMark_.View && (!source || source->View != draggedMark_.View)) draggedMark_.View->SetFadedRow(-1);
    draggedMark_ = source.value_or(FolderRowRef{});
    if (draggedMark_.View) draggedMark_.View->SetFadedRow(draggedMark_.Index);
}

// Rebuilds the whole tree. The rows are first gathered in local lists and handed to the views at
// the end, while folderRows_ and favouriteRows_ note each row's position in those lists. Rows must
// therefore only be appended, as an insertion would shift positions already noted.
void InboxFolderTree::RenderFolderList() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    MakeViews();
    // The old references and marks point at rows by index and would hit other rows once the lists
    // are replaced.
    folderRows_.clear();
    favouriteRows_.clear();
    MarkFolderDrop(std::nullopt);
    MarkFolderDragged(std::nullopt);
    std::vector<FolderRowsView::Row> pinnedRows, childRows, viewRows, serverRows, labelRows;
    QWidget* children = ui.Part("InboxChildren");
    QWidget* pinnedBox = ui.Part("PinnedFolders");
    // Whatever this render leaves, the views show it when it ends.
    struct Hand {
        InboxFolderTree& tree;
        std::vector<FolderRowsView::Row>&pinned, &children, &views, &server, &labels;
        // Runs on the early return as well, which empties the views when no store is bound. The
        // object is declared after the row lists, so it is destroyed before them and can still
        // move their content out.
        ~Hand() {
            const std::pair<FolderRowsView*, std::vector<FolderRowsView::Row>*> parts[] = {
                {tree.pinned_, &pinned}, {tree.children_, &children}, {tree.views_, &views},
                {tree.server_, &server}, {tree.labelRows_, &labels}};
            for (const auto& [view, rows] : parts)
                if (view) view->SetRows(std::move(*rows));
        }
    } hand{*this, pinnedRows, childRows, viewRows, serverRows, labelRows};
    QWidget* nav1 = ui.Part("Nav1");
    QWidget* nav4 = ui.Part("Nav4");
    // A Gmail render may have hidden these two, so each render starts by showing them again.
    if (nav1) nav1->setVisible(true);
    if (nav4) nav4->setVisible(true);
    if (pinnedHeading_) pinnedHeading_->hide();
    if (labels_) labels_->hide();
    if (!w.StoreBound()) return;

    features_.sideBar.ShowMailScope();
    const int scope = features_.sideBar.MailScope();
    const bool single = features_.sideBar.SingleAccount();
    // The folders this render may show. A scope of 2 keeps those of account 1, and a single
    // account keeps all of its folders. The unified box of several accounts keeps just the
    // standard slots, leaving out user folders.
    std::vector<MailFolder> working;
    working.reserve(folders_->size());
    for (const MailFolder& f : *folders_)
        if (scope > 0 ? f.Account == scope - 1 : (single || f.View < FolderSlot::User)) working.push_back(f);
    // With a single account the scope may be 0, so account 0 is asked instead.
    const bool gmailView = scope > 0 ? GoogleAccount(scope - 1) : single && GoogleAccount(0);
    const auto inSlot = [&](FolderSlot slot) {
        std::vector<MailFolder> in;
        for (const MailFolder& f : working)
            if (f.View == slot) in.push_back(f);
        return in;
    };

    // Gmail can bring its own star folder, which would repeat the favourites button, and may have
    // no archive folder for the archive button to open.
    if (gmailView) {
        const bool starFolder = std::any_of(working.begin(), working.end(), [&](const MailFolder& f) {
            return f.View >= FolderSlot::User && FolderDisplay(f).Icon == "star";
        });
        if (nav1) nav1->setVisible(!starFolder);
        if (nav4) nav4->setVisible(!inSlot(FolderSlot::Archive).empty());
    }

    // Unread mail of the inbox comes from counts per account: their sum for the unified box, or
    // one entry for a scope. An account beyond the list counts as 0.
    const std::vector<int>& unread = features_.sideBar.UnreadCounts();
    int inboxUnread = 0;
    if (scope > 0)
        inboxUnread = scope - 1 < static_cast<int>(unread.size()) ? unread[static_cast<std::size_t>(scope - 1)] : 0;
    else
        for (const int n : unread) inboxUnread += n;
    if (auto* badge = ui.Part<QLabel>("Badge0")) badge->setText(FolderBadge(FolderSlot::Inbox, inSlot(FolderSlot::Inbox), inboxUnread));
    DraftCount();

    static constexpr std::array<std::pair<const char*, FolderSlot>, 5> kIcons{{{"NavIcon0", FolderSlot::Inbox},
                                                                             {"NavIcon2", FolderSlot::Sent},
                                                                             {"NavIcon3", FolderSlot::Drafts},
                                                                             {"NavIcon4", FolderSlot::Archive},
                                                                             {"NavIcon5", FolderSlot::Trash}}};
    // Icons without a style go through here too, as that is how a colour taken back disappears
    // from the icon.
    for (const auto& [name, slot] : kIcons) {
        const auto style = styles_.find(slot);
        SetStrokeSetting(ui.Part(name), style == styles_.end() ? std::nullopt : style->second.Color);
    }

    const std::optional<int> scopeAccount = scope > 0 ? std::optional<int>(scope - 1) : std::nullopt;
    const EmptyingSet& emptying = features_.changes.runningEmptying;

    // Favourites.
    for (const FolderSlot slot : PinnedOrder()) {
        // A slot from Junk upwards without a folder in this scope gets no row, which also keeps
        // the next line from reading the front of an empty list for it. The slots before Junk keep
        // their favourite even when empty.
        std::vector<MailFolder> f = inSlot(slot);
        if (f.empty() && SlotNumber(slot) >= SlotNumber(FolderSlot::Junk)) continue;
        // A favourite user folder opens in its own account: one that belongs to account 2 gets
        // scope 3. The standard slots keep the scope now shown.
        const int rowScope = slot < FolderSlot::User ? scope : f.front().Account + 1;
        pinnedRows.push_back(
            MakeRow(FolderName(slot), "star", slot, FolderBadge(slot, f, Rules::UnreadSum(f)), false, 0, rowScope, true, {}));
        favouriteRows_.emplace_back(slot, FolderRowRef{pinned_, static_cast<int>(pinnedRows.size()) - 1});
    }
    if (pinnedHeading_ && !pinnedRows.empty()) {
        if (const QString heading = w.T("DOSSIERS FAVORIS"); pinnedHeading_->text() != heading)
            pinnedHeading_->setText(heading);
        pinnedHeading_->show();
    }

    // What the menus of this render see.
    auto seen = std::make_shared<Snapshot>();
    // The folder list can be shared because it is replaced and never edited. The styles and the
    // running emptying change in place, so the snapshot takes copies.
    seen->Folders = folders_;
    seen->Styles = styles_;
    seen->Emptying = emptying;
    // Needs the favourites loop above to have run, since it takes the slots in the order of the
    // rows just made.
    for (const auto& [slot, row] : favouriteRows_) seen->FavouriteRows.push_back(slot);
    // Only the account numbers go into the snapshot, not the secrets stored beside them.
    for (const auto& [account, secret] : w.Unlocked()) seen->Unlocked.insert(account);
    // Adds an entry for every account, so that an address keeps the index of its account.
    for (std::size_t i = 0; i < w.Accounts().size(); ++i) {
        seen->Addresses.push_back(w.Accounts()[i].Address);
        if (GoogleAccount(static_cast<int>(i))) seen->Google.insert(static_cast<int>(i));
    }
    // Handed over once it is filled; from here on the menus read it as const.
    seen_ = seen;
    // Every entry's menu: the slot's folders of the scope's account (all accounts in the unified box).
    for (FolderRowsView* view : FolderViews())
        view->menuAsked = [this, seen, scopeAccount](const FolderRowsView::Row& row, const QPoint& at) {
            // Not the view's child: a render may redraw the rows while the menu is open.
            std::unique_ptr<QMenu> menu = BuildMenu(seen, row.Slot, scopeAccount);
            // exec returns when the menu has closed, and the unique_ptr deletes it after that.
            menu->exec(at);
        };

    if (pinnedBox) pinnedBox->setVisible(!favouriteRows_.empty());
    const std::vector<QAbstractButton*> navigation = features_.setup.Navigation();
    // Maps a button's position to its slot number. The second button is the starred entry, which
    // has no folder slot and uses -1, so the buttons after it are one ahead of their slots: button
    // 3 has slot 2.
    static constexpr std::array<int, 6> kNavSlots{0, -1, 1, 2, 3, 4};
    for (std::size_t i = 0; i < navigation.size() && i < kNavSlots.size(); ++i)
        if (navigation[i]) AttachFolderMenu(navigation[i], static_cast<FolderSlot>(kNavSlots[i]), scopeAccount);

    static constexpr std::array<std::pair<const char*, FolderSlot>, 3> kBadges{
        {{"Badge2", FolderSlot::Sent}, {"Badge4", FolderSlot::Archive}, {"Badge5", FolderSlot::Trash}}};
    for (const auto& [name, slot] : kBadges) {
        auto* badge = ui.Part<QLabel>(name);
        if (!badge) continue;
        const std::vector<MailFolder> f = inSlot(slot);
        // While one of the slot's folders is being emptied its count is about to change, so an
        // ellipsis stands in for the number.
        const bool running = std::any_of(f.begin(), f.end(), [&, s = slot](const MailFolder& m) {
            return emptying.contains({m.Account, s});
        });
        badge->setText(running ? QStringLiteral("…") : FolderBadge(slot, f, Rules::UnreadSum(f)));
        // The tooltip needs exactly one folder with a known conversation count. With several
        // folders it is cleared, so no text from an earlier scope remains.
        badge->setToolTip(f.size() == 1 && f.front().Conversations
                              ? QString::fromStdString(FormatText(w.Language(), "{0} conversations · {1} messages",
                                                                  *f.front().Conversations, f.front().Total))
                              : QString());
    }

    // Outside a Gmail view the inbox is forgotten, so the label buttons cannot act on an account
    // that is no longer shown.
    if (gmailView) {
        const auto inbox = std::find_if(working.begin(), working.end(),
                                        [](const MailFolder& f) { return f.View == FolderSlot::Inbox; });
        LabelsHeading(inbox == working.end() ? std::nullopt : std::optional<MailFolder>(*inbox));
    } else {
        labelsInbox_.reset();
    }

    // Names are put in lower case before they are compared, so the order of the tree does not
    // depend on capitals. The input refers to local data and is used up within this render.
    const Rules::TreeInput input{working, gmailView, scope, w.StoredPreferences(), emptying,
                                 [this](int account) { return GoogleAccount(account); },
                                 [this](const std::string& a, const std::string& b) {
                                     return NameLess(LowerInvariant(a), LowerInvariant(b));
                                 }};
    for (const Rules::Entry& e : Rules::Entries(input)) {
        QString name;
        // A nested entry shows just its last part, as the indent tells where it belongs. Other
        // entries use the slot's set name or the folder's display name, translated where the
        // display asks for it.
        if (e.Nested) {
            name = QString::fromStdString(e.Leaf);
        } else if (e.Slot < FolderSlot::User) {
            name = FolderName(e.Slot);
        } else {
            const FolderDisplayInfo display = FolderDisplay(e.Folders.front());
            name = display.Translate ? w.T(display.Name) : QString::fromStdString(display.Name);
        }
        // A nested entry keeps its full name in the tooltip and for screen readers.
        const QString full = !e.Nested               ? QString()
                             : e.Slot < FolderSlot::User ? FolderName(e.Slot)
                                                         : QString::fromStdString(FolderDisplay(e.Folders.front()).Name);
        // The list and its view are chosen as a pair: the position noted below counts in the list,
        // and Hand gives that same list to that view.
        const auto [rows, view] = e.Place == Rules::Container::InboxChildren ? std::pair{&childRows, children_.data()}
                                  : e.Place == Rules::Container::Labels      ? std::pair{&labelRows, labelRows_.data()}
                                  : e.Place == Rules::Container::GoogleViews ? std::pair{&viewRows, views_.data()}
                                                                             : std::pair{&serverRows, server_.data()};
        rows->push_back(MakeRow(name, e.Icon, e.Slot, QString::fromStdString(e.Count), e.Bold, e.Indent, e.Scope, false, full));
        folderRows_[e.Slot] = FolderRowRef{view, static_cast<int>(rows->size()) - 1};
    }
    if (children) children->setVisible(!childRows.empty());
    // The parent is checked because showing a widget without one would open it as a separate
    // window.
    if (labels_ && gmailView && labels_->parentWidget()) labels_->show();
}

// Brings the active marks, the title and the counts in line with the list, without building rows.
// The parameter is an account number, negative for all accounts, and not a scope counted from 1.
void InboxFolderTree::UpdateFolderTitle(int scopeAccount) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    const FolderSlot view = features_.list.MailView();
    const ListTab tab = features_.list.MailTab();
    // Uses the positions of the last render. A slot can have a row in the tree and another among
    // the favourites, and both are updated; the favourite gives way to the starred tab.
    for (const auto& [slot, row] : folderRows_) row.View->SetActive(row.Index, slot == view);
    for (const auto& [slot, row] : favouriteRows_) row.View->SetActive(row.Index, slot == view && tab != ListTab::Starred);

    QString title;
    // The first match decides: a folder other than the inbox, the starred tab, a single account,
    // the unified box, then the account's name. An account number beyond the names leaves the
    // title empty.
    if (SlotNumber(view) > 0) title = FolderName(view);
    else if (tab == ListTab::Starred) title = w.T("Favoris");
    else if (features_.sideBar.SingleAccount()) title = w.T("Réception");
    else if (scopeAccount < 0) title = w.T("Boîte unifiée");
    else {
        const std::vector<std::string> names = features_.check.Names();
        if (scopeAccount < static_cast<int>(names.size())) title = QString::fromStdString(names[static_cast<std::size_t>(scopeAccount)]);
    }
    if (auto* box = ui.Part<QLabel>("BoxTitle")) box->setText(title);

    std::vector<MailFolder> f;
    for (const MailFolder& m : *folders_)
        if (m.View == view && (scopeAccount < 0 || m.Account == scopeAccount)) f.push_back(m);
    // A POP3 account has no server folder to count: its inbox counts what the store keeps of it.
    long long popInbox = 0;
    if (view == FolderSlot::Inbox) {
        const std::vector<int>& totals = features_.sideBar.InboxTotals();
        const auto& accounts = w.Accounts();
        // Stops at the shorter list, as the totals may not cover every account yet.
        for (std::size_t i = 0; i < accounts.size() && i < totals.size(); ++i)
            if (accounts[i].Pop && (scopeAccount < 0 || scopeAccount == static_cast<int>(i))) popInbox += totals[i];
    }
    if (auto* total = ui.Part<QLabel>("FolderTotal")) {
        // The total speaks for the whole folder, so it is left out when a search or another tab
        // narrows the list, and without IMAP.
        const bool shown = (!f.empty() || popInbox > 0) && features_.list.CurrentQuery().isEmpty() && tab == ListTab::All && features_.check.HasImap();
        QString text = shown ? QString::number(Rules::TotalSum(f) + popInbox) : QString();
        const bool conversations = f.size() == 1 && f.front().Conversations;
        total->setToolTip(conversations ? QString::fromStdString(FormatText(w.Language(), "{0} conversations · {1} messages",
                                                                            *f.front().Conversations, f.front().Total))
                                        : QString());
        if (conversations && !text.isEmpty()) {
            const auto& preferences = w.StoredPreferences();
            // Grouping is stored per account. A missing setting counts as not grouped.
            const auto grouping = preferences.find(AccountCache::ConversationSetting(f.front().Account));
            const bool grouped = grouping != preferences.end() && grouping->second == 1;
            // Where the conversation count is known, the trash always shows it and the drafts
            // never do. Other folders show it only while grouping is on; otherwise the number of
            // messages stays.
            if (view == FolderSlot::Trash || (view != FolderSlot::Drafts && grouped))
                text = QString::fromStdString(FormatText(w.Language(), "{0} conversations", *f.front().Conversations));
        }
        total->setText(text);
    }
    if (auto* count = ui.Part<QLabel>("Count")) {
        int n = Rules::UnreadSum(f);
        // The inbox uses the side bar's counts per account instead of the folder sum, so it also
        // has a number when no inbox folder is listed.
        if (view == FolderSlot::Inbox) {
            const std::vector<int>& unread = features_.sideBar.UnreadCounts();
            n = 0;
            if (scopeAccount >= 0)
                n = scopeAccount < static_cast<int>(unread.size()) ? unread[static_cast<std::size_t>(scopeAccount)] : 0;
            else
                for (const int u : unread) n += u;
        }
        // The inbox shows its count even at 0. Another view without a matching folder hides the
        // label.
        const bool visible = !f.empty() || view == FolderSlot::Inbox;
        count->setText(visible ? QString::number(n) : QString());
        count->setVisible(visible);
    }
}

// Ties a navigation button to the menu of its slot. It is called for the same buttons at every
// render, so it must be repeatable without adding a second menu. A null control is ignored.
void InboxFolderTree::AttachFolderMenu(QWidget* control, FolderSlot slot, std::optional<int> account) {
    if (!control) return;
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    // A navigation button keeps its widget across renders: its earlier menu goes.
    QObject::disconnect(control, &QWidget::customContextMenuRequested, nullptr, nullptr);
    // The handler keeps the snapshot of this render, so its menu matches the rows on screen. As
    // the control is the context object, the connection ends when the control is destroyed.
    std::shared_ptr<const Snapshot> seen = seen_;
    QObject::connect(control, &QWidget::customContextMenuRequested, control,
                     [this, control, seen, slot, account](const QPoint& at) {
                         // Not the control's child: a render may replace the row while the menu is open.
                         std::unique_ptr<QMenu> menu = BuildMenu(seen, slot, account);
                         // The signal gives the point in the control's own coordinates, while exec
                         // expects a point on the screen.
                         menu->exec(control->mapToGlobal(at));
                     });
    // The slot and account are also left on the widget as dynamic properties, with -1 standing for
    // no particular account.
    control->setProperty("twkFolderSlot", SlotNumber(slot));
    control->setProperty("twkFolderAccount", account ? *account : -1);
}

}  // namespace tarnwick
