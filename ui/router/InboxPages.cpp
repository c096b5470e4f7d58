/*
 * Draws the window's pages other than the mail list into the skeleton's "Screen" widget. The
 * router holds the current page and its state and reaches the window through hooks set in the
 * constructor. A draw empties the screen, places it in the panel grid, then asks Content for a new
 * widget tree: the drafts page, a page from pageBuilder, a placeholder, or a workspace of menus
 * beside a settings or tools page. Nothing is updated in place, so a change of page or account
 * builds the page again. Navigation from inside a page is therefore posted with a zero timer,
 * because the draw discards the very button that was clicked.
 */
#include "router/InboxPages.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "accounts/Profile.h"
#include "base/Errors.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/Header.h"
#include "store/MailStore.h"
#include "store/SampleMail.h"

namespace tarnwick {

using namespace pages;

namespace {

// The demonstration's sample mailboxes (as the window's header counts them).
constexpr int kSampleMailboxCount = 5;

// The length goes along because a string_view need not end in a null character.
QString Qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Content that keeps its natural height at the top of a taller scroll area.
QWidget* AtTop(QWidget* content) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(content);
    l->addStretch(1);
    return w;
}

// A page narrower than its column, at the column's left: its row hands it its own width before its
// height is asked for, so text that wraps at that width gets all its lines (asked by a column directly,
// it would be measured at the column's whole width and cut).
QWidget* Capped(QWidget* content) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(content, 1);
    // The content has all the stretch, so it takes the width first, up to its maximum; this spacer
    // gets only what is left over.
    l->addStretch(0);
    return w;
}

QWidget* Margin(QWidget* content, int horizontal, int vertical) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(horizontal, vertical, horizontal, vertical);
    l->addWidget(content);
    return w;
}

}  // namespace

// The hooks capture this, so the object must stay at the same address for as long as the router
// can call them.
InboxPages::InboxPages(WindowServices& window, PagesFeatures features)
    : w_(window), features_(std::move(features)) {
    PageRouter::Hooks hooks;
    hooks.StoreBound = [this] { return w_.StoreBound(); };
    hooks.DemoMode = [this] { return w_.Options().DemoMode; };
    hooks.Phone = [this] { return w_.phone(); };
    hooks.MarkModules = [this] { MarkModules(); };
    hooks.Draw = [this] { Draw(); };
    router_.SetHooks(std::move(hooks));
}

void InboxPages::Go(int page) { router_.Go(page); }

void InboxPages::BackPage() { router_.Back(); }

// A module's name is also the name of its button in the skeleton; a name without a button is
// passed over. The class is set or cleared on each button found, so the previous page's mark goes
// out without having to be remembered.
void InboxPages::MarkModules() {
    Skeleton& ui = w_.Layout();
    const auto lit = PageRouter::ActiveModules(router_.Page());
    for (std::string_view name : PageRouter::ModuleNames())
        if (QWidget* button = ui.Part(name))
            WidgetStyler::SetClass(button, "active", std::find(lit.begin(), lit.end(), name) != lit.end());
    // The contacts and calendar pages show the accounts section in place of the scope rows.
    if (features_.showSideBarSections) features_.showSideBarSections();
}

// Moves the screen to the grid cell its page needs. An inline composer can change that place, so
// the answer depends on the feature callback as well as on the page; an unset callback counts as
// not inline. Without a screen or a panel grid nothing moves.
void InboxPages::PlaceScreen(int page) {
    Skeleton& ui = w_.Layout();
    QWidget* screen = ui.Part("Screen");
    QWidget* panels = ui.Part("Panels");
    auto* grid = panels ? qobject_cast<QGridLayout*>(panels->layout()) : nullptr;
    if (!screen || !grid) return;
    const ScreenPlace place =
        PageRouter::PlaceOf(page, features_.composerInline && features_.composerInline());
    grid->removeWidget(screen);
    // A page over the whole window covers the notices' row too; they float over its foot.
    grid->addWidget(screen, 0, place.Column, place.Column == 0 ? 3 : 2, place.Span);
    // Over the whole window the page covers the side bar too; elsewhere it stays below the side bar,
    // the shade and the notices, as in the markup.
    if (place.Column == 0) {
        // The order matters: the notices are raised after the screen, otherwise the page would
        // cover them.
        screen->raise();
        if (QWidget* notices = ui.Part("NoticeArea")) notices->raise();
    } else if (QWidget* notices = ui.Part("NoticeArea")) {
        screen->stackUnder(notices);
    }
}

// Rebuilds everything that depends on the current page: the side bar's menus and footer first,
// then the screen's content. Missing skeleton parts are skipped, and without a screen the draw
// ends once the side bar is set.
void InboxPages::Draw() {
    WindowServices& w = w_;
    Skeleton& ui = w.Layout();
    const int page = router_.Page();
    router_.CancelRender();
    phoneAtLastDraw_ = w.phone();

    const bool organizer = page == kContacts || page == kCalendar;
    if (QWidget* mail = ui.Part("MailMenu")) mail->setVisible(!organizer);
    if (QWidget* menu = ui.Part("OrganizerMenu")) {
        menu->setVisible(organizer);
        // The contacts page locks this menu while a contact is being saved; on the calendar page
        // it stays enabled.
        menu->setEnabled(!(page == kContacts && router_.State().ContactSaving));
    }
    // Hidden only on a mail page with a bound store and at least two accounts. With two accounts,
    // the folders page hides it and the calendar shows it.
    if (QWidget* footer = ui.Part("AccountFooter"))
        footer->setVisible(organizer || !w.StoreBound() || w.Accounts().size() <= 1);
    // Cleared before Content runs, so a value left by the previous page does not carry over and a
    // builder can set its own.
    router_.State().ComposerBack = nullptr;

    QWidget* screen = ui.Part("Screen");
    if (!screen) return;
    if (QLayout* layout = screen->layout()) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                // Deletion waits for the event loop and the old page stays a child of the screen
                // until then, so it is hidden now to keep it from showing along with the new one.
                old->hide();
                old->deleteLater();  // a click inside the old page may still be on the stack
            }
            // takeAt gives up ownership of the layout item; deleting the item leaves its widget
            // alone.
            delete item;
        }
    }
    // A list page has no content here: the emptied screen is hidden and the draw stops before
    // placing, building or dressing anything.
    screen->setVisible(!PageRouter::ListPage(page));
    if (PageRouter::ListPage(page)) return;
    PlaceScreen(page);
    QWidget* content = Content(page);
    // The page's builders give it its fonts and colours; a restyle of the whole window (the profile's
    // appearance arriving after the first page, a theme change) would dress it with the skeleton's
    // plain text instead. A new theme draws the page again.
    content->setProperty(WidgetStyler::OwnLookProperty, true);
    static_cast<QGridLayout*>(screen->layout())->addWidget(content, 0, 0);
    w.DressPage(content);
    if (features_.updateColumnHandles) features_.updateColumnHandles();
}

// Chooses between a page that fills the screen on its own and one shown inside the workspace. The
// range test relies on the numeric order of the page constants, so a constant placed between
// kWelcome and kCustomise becomes a page of its own. kMessageFiles goes either way: alone when the
// state has a FilesMessage, in the workspace otherwise. A builder that returns null falls through
// to the placeholder.
QWidget* InboxPages::Content(int page) {
    if (page == kLocalDrafts) return LocalDraftsPage();
    const bool own = (page >= kWelcome && page <= kCustomise) || page == kCompose || page == kQuickSearch ||
                     page == kContacts || page == kCalendar || page == kMailFiles ||
                     (page == kMessageFiles && router_.State().FilesMessage);
    if (!own) return Workspace();
    WindowServices& w = w_;
    if (pageBuilder)
        if (QWidget* built = pageBuilder(page)) return built;
    return w.Scroll(AtTop(Margin(Placeholder(page), w.phone() ? 19 : 36, w.phone() ? 22 : 38)));
}

QWidget* InboxPages::Placeholder(int page) {
    WindowServices& w = w_;
    return Title(w.T(PageRouter::TitleOf(page, w.StoreBound())), w.T("Cette page arrive avec une prochaine version de Tarnwick."));
}

// The switch is the list of pages the workspace accepts, and it is checked before the builder is
// asked. Content sends whatever it does not recognise here, so a new workspace page must be added
// to these cases or drawing it throws.
QWidget* InboxPages::WorkspaceContent(int page) {
    switch (page) {
        case kAdvancedSearch: case kFolders: case kAccounts: case kAppearance: case kSignatures: case kRules:
        case kRuleDetail: case kAlerts: case kAdvanced: case kBackup: case kStatus: case kAbout: case kCloud:
        case kLocalArchives: case kMessageFiles:
            break;
        default:
            throw ArgumentOutOfRangeException("view");
    }
    if (pageBuilder)
        if (QWidget* built = pageBuilder(page)) return built;
    return Placeholder(page);
}

// Builds one of three shapes: the menu column alone for kMenu, the menu column beside the page in
// a wide window, or a title bar above the page on a phone. The group of links the current page
// belongs to comes first, the other group under the caption.
QWidget* InboxPages::Workspace() {
    WindowServices& w = w_;
    const int page = router_.Page();
    const bool settingsFirst = !PageRouter::ToolsPage(page);
    // Calling go(kList) only makes the click handler. The timer's context is the window's surface
    // rather than the button, since a timer bound to a button that is deleted would never fire.
    const auto go = [this](int target) {
        // After the click has returned: the page that holds the button is replaced.
        return [this, target] { QTimer::singleShot(0, &w_.Surface(), [this, target] { Go(target); }); };
    };

    auto* separator = new QFrame;
    separator->setFixedHeight(1);
    separator->setStyleSheet("background: " + w.Paint("Line").name(QColor::HexArgb) + ";");
    QLabel* caption = w.Txt(w.T(settingsFirst ? "OUTILS" : "PARAMÈTRES"), true, "Muted", 11);
    // At its own width under the menus, its chevron in line with their icons.
    QAbstractButton* firstStart = w.Cmd(w.T("Premier démarrage"), go(kWelcome), {}, "right");
    firstStart->layout()->setContentsMargins(12, 7, 12, 7);
    QWidget* left = w.Stack(
        {w.Line({w.Symbol("back", w.T("Réception"), go(kList)),
                 w.Heading(settingsFirst ? w.T("Paramètres") : QStringLiteral("Tarnwick"), 17)},
                8),
         Links(settingsFirst ? Prefs() : Tools()), separator, caption, Links(settingsFirst ? Tools() : Prefs()),
         w.Line({firstStart}, 0)},
        12);
    QWidget* leftColumn = w.Scroll(AtTop(Margin(left, 12, 18)));
    // Must return before WorkspaceContent, which throws for kMenu.
    if (page == kMenu) {
        // The phone's menu page; a wide window that opens it keeps the menu at a readable width.
        if (!w.phone()) left->setMaximumWidth(560);
        return leftColumn;
    }

    QWidget* content = WorkspaceContent(page);
    // Works with Capped. In a wide box of 1000 pixels the side margins of 36 leave 928: a 690 page
    // stops there with 238 empty at its right, while a 940 page uses the whole 928.
    content->setMaximumWidth(page == kAdvancedSearch || page == kFolders ? 940 : 690);
    // Expanding lets the page grow to its maximum width instead of settling at its size hint; the
    // vertical policy is kept as the builder set it.
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    QWidget* box = w.Box(w.Scroll(AtTop(Margin(Capped(content), w.phone() ? 19 : 36, w.phone() ? 22 : 38))), "Side", false,
                         0, 0);
    if (!w.phone()) {
        // The same width as the first column in the specification below; change both together.
        leftColumn->setFixedWidth(232);
        return w.Columns("232,*", {leftColumn, box}, 0);
    }
    // A tools page shows its own menu title in the phone's bar; a settings page, or a tool without
    // an entry in Tools(), keeps the general one.
    QString title = w.T("Paramètres");
    if (!settingsFirst)
        for (const MenuEntry& entry : Tools())
            if (entry.Page == page) title = w.T(entry.Title);
    QLabel* heading = w.Txt(title, true, "Ink", 16);
    QWidget* bar = w.Box(w.Columns("Auto,*,Auto",
                                   {w.Symbol("back", w.T("Retour"), [this] {
                                        // Goes back through the router, unlike the arrow in the
                                        // menu column, which leads straight to the list.
                                        QTimer::singleShot(0, &w_.Surface(), [this] { BackPage(); });
                                    }),
                                    heading, w.Symbol("menu", w.T("Rubriques"), go(kMenu))},
                                   9),
                         "Side", false, 10, 0);
    return w.Bands("Auto,*", {bar, box});
}

QWidget* InboxPages::Links(const std::vector<MenuEntry>& entries) {
    WindowServices& w = w_;
    const int page = router_.Page();
    std::vector<QWidget*> rows;
    for (const MenuEntry& entry : entries) {
        // The detail of a rule has its parent entry, the rules page, marked as active.
        const bool active = entry.Page == page || (page == kRuleDetail && entry.Page == kRules);
        QString title = entry.Translated ? w.T(entry.Title) : Qs(entry.Title);
        // With 3 conflicts the entry's title ends in " (3)"; with none, or with no callback set,
        // it stays plain. The accessible name below carries the count too.
        if (entry.Page == kCloud)
            if (const int conflicts = profileConflicts ? profileConflicts() : 0; conflicts > 0)
                title += " (" + QString::number(conflicts) + ")";
        QWidget* row = w.Line({w.Icon(entry.Icon, active ? "Accent" : "Muted", 19),
                               w.Txt(title, active, active ? "Accent" : "Ink", 15)},
                              12);
        const int target = entry.Page;
        QAbstractButton* link = w.Tap(w.Box(row, active ? "Active" : "Paper", false, 12, 10), [this, target] {
            QTimer::singleShot(0, &w_.Surface(), [this, target] { Go(target); });
        });
        link->setAccessibleName(title);
        rows.push_back(link);
    }
    return w.Stack(std::move(rows), 5);
}

QWidget* InboxPages::Title(const QString& heading, const QString& subtitle) {
    WindowServices& w = w_;
    return w.Stack({w.Heading(heading, w.phone() ? 23 : 28), w.Txt(subtitle, false, "Muted", 14)}, 6);
}

// Takes the colour of the bound profile at this index. Without a store, or with an index out of
// range such as 2 for two accounts, it uses the colour a sample header gives for that number.
QWidget* InboxPages::Dot(int account) {
    WindowServices& w = w_;
    QColor color;
    const auto& accounts = w.Accounts();
    if (w.StoreBound() && account >= 0 && account < static_cast<int>(accounts.size())) {
        color = QColor(QString::fromStdString(accounts[static_cast<std::size_t>(account)].Color));
    } else {
        Header sample;
        sample.Account = account;
        color = QColor(QString::fromStdString(sample.Color()));
    }
    auto* dot = new QFrame;
    dot->setObjectName("Dot");
    dot->setFixedSize(11, 11);
    // The selector names the object, so it must match the object name set above.
    dot->setStyleSheet("QFrame#Dot { border-radius: 5px; background: " + color.name(QColor::HexArgb) + "; }");
    auto* centred = new QWidget;
    auto* l = new QVBoxLayout(centred);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(dot, 0, Qt::AlignCenter);
    return centred;
}

// Lets the user pick which account the settings pages are about. Labels and addresses are filled
// in step, so one index serves both.
QWidget* InboxPages::AccountChoice() {
    WindowServices& w = w_;
    const auto& accounts = w.Accounts();
    QStringList labels, addresses;
    for (const Profile& account : accounts) {
        labels << QString::fromStdString(account.Label.empty() ? account.Address : account.Label);
        addresses << QString::fromStdString(account.Address);
    }
    // The demonstration's mailboxes stand in for accounts while no profile is bound.
    if (!w.StoreBound() && w.Options().DemoMode)
        for (int mailbox = 0; mailbox < kSampleMailboxCount; ++mailbox) {
            labels << QString::fromStdString(SampleMail::MailboxName(mailbox));
            addresses << QString::fromStdString(MailStore::RecipientAddress(mailbox));
        }
    // The clamp covers a stored choice beyond the present list: 4 with two accounts selects 1.
    // With no accounts the upper bound is held at 0, and the address below stays empty.
    // settingsAccount itself changes only when the user picks.
    const int index = std::clamp(settingsAccount, 0, std::max(0, static_cast<int>(labels.size()) - 1));
    QComboBox* pick = w.Pick(labels, index, [this](int chosen) {
        settingsAccount = chosen;
        // Account and folder selection change together before the redraw, so the new page is built
        // from both. The draw is posted because it discards the combo box that is still reporting
        // the choice.
        router_.State().FolderSelection = -2;
        QTimer::singleShot(0, &w_.Surface(), [this] { Draw(); });
    });
    const QString address = index < addresses.size() ? addresses[index] : QString();
    QLabel* line = w.Txt(address, false, "Muted", 12);
    return w.Box(w.Columns("Auto,*,Auto", {Dot(index), pick, line}, 8), "Paper", true, 7, 13);
}

// Lists the drafts kept on this device; an unset localDrafts callback gives the same page as an
// empty list.
QWidget* InboxPages::LocalDraftsPage() {
    WindowServices& w = w_;
    std::vector<QWidget*> rows;
    for (const LocalDraftRow& draft : localDrafts ? localDrafts() : std::vector<LocalDraftRow>{}) {
        const QString subject = draft.Subject.isEmpty() ? w.T("Sans objet") : draft.Subject;
        // Copied for the click handler, because the row it comes from is gone once the loop ends.
        const int id = draft.Id;
        rows.push_back(w.Tap(w.Item(subject, draft.Address, w.Icon("edit", "Accent", 19)), [this, id] {
            if (reopenDraft) reopenDraft(id);
        }));
    }
    QWidget* header = w.Line({w.Symbol("back", w.T("Réception"),
                                       [this] { QTimer::singleShot(0, &w_.Surface(), [this] { Go(kList); }); }),
                              w.Heading(w.T("Brouillons"), 26)},
                             12);
    QWidget* list = rows.empty() ? static_cast<QWidget*>(w.Txt(w.T("Aucun brouillon n’est gardé sur cet appareil."),
                                                                false, "Muted", 14))
                                 : w.Card(std::move(rows));
    return w.Scroll(AtTop(Margin(w.Stack({header, list}, 18), 20, 20)));
}

}  // namespace tarnwick
