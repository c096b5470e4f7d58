// The panel arrangement of the window for its page and width: which of the side bar, the list and the
// reader show, the narrow window's drawer and search row, the reader's bar and letter margins, the
// account in view, then the column widths, the notices and the column handles; a page drawn for the
// other side of the phone width is drawn again. F6 moves the focus between the four panes.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <algorithm>

#include "calendar/InboxCalendar.h"
#include "columns/InboxColumns.h"
#include "layout/Ellipse.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "list/PanelRules.h"
#include "shell/ListView.h"
#include "router/InboxPages.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "store/MailStore.h"

namespace tarnwick {
namespace {

// The demonstration's sample mailboxes.
constexpr int kSampleMailboxes = 5;

void Visible(QWidget* w, bool on) {
    if (w && w->isHidden() == on) w->setVisible(on);
}

QString Margin(const QMargins& m) {
    return QStringLiteral("%1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
}

}  // namespace

void Inbox::LayoutPanels() {
    Skeleton& ui = *skeleton_;
    const int page = Page();
    const int w = width();
    const bool setup = page >= pages::kWelcome && page <= pages::kCustomise;
    const bool narrow = Narrow();
    const bool fixed = FixedSidebar();
    const bool separate = SeparateReader();
    const bool single = narrow || separate;
    const bool reading = Router().Reading();
    const bool standaloneCompose = page == pages::kCompose && !ComposerInline();
    const bool inlineCompose = page == pages::kCompose && ComposerInline() && !narrow;
    // The upcoming pane first: whether it shows decides the columns below.
    if (calendar_) calendar_->LayoutUpcoming();
    QWidget* upcoming = ui.Part("UpcomingPane");
    const bool agenda = upcoming && !upcoming->isHidden();

    if (QWidget* rows = ui.Part("Rows")) {
        rows->setAccessibleName(T("Liste des messages"));
        WidgetStyler::SetClass(rows, "phone", narrow);
    }
    if (QWidget* reader = ui.Part("Reader")) reader->setAccessibleName(T("Lecture"));

    if (fixed) Router().SetDrawerOpen(false);
    const bool drawer = Router().DrawerOpen() && !setup;

    // The welcome and set-up pages cover the whole window; a side bar that does not fit slides over the
    // content only while its drawer is open.
    QWidget* side = ui.Part("SideBar");
    QWidget* shade = ui.Part("Shade");
    QWidget* panels = ui.Part("Panels");
    auto* grid = panels ? qobject_cast<QGridLayout*>(panels->layout()) : nullptr;
    if (side && grid) {
        // A fixed side bar is a column of the grid; the drawer lies over the content instead, so opening it
        // never widens the window or squeezes the list.
        const bool inGrid = grid->indexOf(side) >= 0;
        if (fixed && !inGrid) grid->addWidget(side, 0, 0, 3, 1);
        if (!fixed && inGrid) grid->removeWidget(side);
        if (!fixed) {
            // The side bar's own default width, never below the markup's column or what its content needs,
            // and never the whole window: the shade beside it stays to close it.
            const int width = std::max({static_cast<int>(std::clamp(w * 0.168, 210.0, 238.0)), 230,
                                        side->minimumSizeHint().width()});
            side->setMinimumWidth(0);
            side->setFixedWidth(std::min(width, std::max(0, w - 48)));
            side->setGeometry(0, 0, side->width(), panels->height());
        }
    }
    Visible(side, !setup && (fixed || drawer));
    Visible(shade, drawer);
    if (drawer && side && shade) {
        shade->raise();
        side->raise();
    }

    const bool listPage = PageRouter::ListPage(page);
    if (QWidget* header = ui.Part("MailHeader")) {
        Visible(header, listPage || inlineCompose);
        // Beside an inline composer the header stays over the list alone.
        int row = 0, column = 0, rows = 0, span = 0;
        if (const int at = grid ? grid->indexOf(header) : -1; at >= 0) {
            grid->getItemPosition(at, &row, &column, &rows, &span);
            if (span != (inlineCompose ? 1 : 2)) {
                grid->removeWidget(header);
                grid->addWidget(header, row, column, rows, inlineCompose ? 1 : 2);
            }
        }
    }
    Visible(ui.Part("MobileHead"), !fixed && !setup && (!separate || !reading));
    if (QWidget* search = ui.Part("SearchRow")) {
        Visible(search, fixed || searchOpen || (separate && reading));
        WidgetStyler::SetLocal(search, "Margin",
                               Margin(separate ? QMargins(20, 12, 20, 8) : QMargins(20, 20, 20, 0)));
    }
    Visible(ui.Part("TopAccount"), !inlineCompose && w >= PanelRules::kTopAccount);
    Visible(ui.Part("Floating"), !fixed && !setup);

    // One pane at a time on a narrow window, or where the message takes the list's place.
    Visible(ui.Part("Left"), !standaloneCompose && (!single || !reading));
    Visible(ui.Part("Reader"), !standaloneCompose && (!single || reading));
    Visible(ui.Part("Back"), single);
    UpdateMailHeader();
    if (grid) {
        grid->setColumnStretch(1, single && !reading ? 1 : 0);
        // A page over the list and reader columns takes the room its list column's width leaves into
        // the reader's: left without a stretch, the empty side-bar column shared it as a blank strip.
        grid->setColumnStretch(2, !single || reading || !listPage ? 1 : 0);
        if (!fixed || !side || side->isHidden()) grid->setColumnMinimumWidth(0, 0);
    }

    // The reader's bar: tight margins and fewer parts as the room goes.
    const bool tight = narrow || w < PanelRules::kTightBar || agenda;
    Visible(ui.Part("Position"), !narrow && (!agenda || w >= PanelRules::kPositionBesideAgenda));
    Visible(ui.Part("Up"), !narrow);
    Visible(ui.Part("Down"), !narrow);
    const int outer = single ? 6 : tight ? 9 : 16, inner = tight ? 9 : 16;
    WidgetStyler::SetLocal(ui.Part("Bar"), "Margin", Margin(QMargins(outer, 4, inner, 4)));
    LayoutLetter();
    if (QWidget* picture = ui.Part("Picture"))
        picture->setFixedHeight(narrow ? 135 : std::clamp(static_cast<int>(0.21 * height()), 135, 218));

    columns_->ApplyColumnWidths();
    notices_->FillNotices();
    notices_->PositionNotices();
    columns_->UpdateColumnHandles();
    // Only a page that exists: this runs from the resize event, where a failing builder cannot be caught.
    // The composer is also drawn again when it changes between standing beside the list and on its own.
    bool composerMoved = false;
    if (page == pages::kCompose)
        if (QWidget* screen = ui.Part("Screen"); screen && screen->isVisible())
            if (auto* grid = qobject_cast<QGridLayout*>(ui.Part("Panels")->layout())) {
                int row = 0, column = 0, rows = 0, columns = 0;
                if (const int at = grid->indexOf(screen); at >= 0) {
                    grid->getItemPosition(at, &row, &column, &rows, &columns);
                    composerMoved = column != (inlineCompose ? 2 : 1);
                }
            }
    if ((phone() != pages_->PhoneAtLastDraw() || composerMoved) && PageRouter::Exists(page)) Draw();
}

void Inbox::LayoutLetter() {
    Skeleton& ui = *skeleton_;
    QWidget* reading = ui.Part("ReadingGrid");
    QWidget* web = ui.Part("Web");
    if (!reading) return;
    const bool webShown = web && !web->isHidden();
    const LetterMargins m = LetterMargins::For(reading->width(), webShown);
    WidgetStyler::SetLocal(ui.Part("Letter"), "Margin", Margin(m.letter));
    const QString indent = Margin(QMargins(m.indent, 0, 0, 0));
    if (QWidget* subject = ui.Part("Subject")) {
        WidgetStyler::SetLocal(subject, "FontSize", QString::number(m.subjectSize));
        WidgetStyler::SetLocal(subject, "Margin", indent);
    }
    WidgetStyler::SetLocal(ui.Part("Body"), "Margin", indent);
    WidgetStyler::SetLocal(ui.Part("After"), "Margin", indent);
    WidgetStyler::SetLocal(ui.Part("MailDetails"), "Margin", Margin(QMargins(m.indent, 0, 0, 8)));
    WidgetStyler::SetLocal(ui.Part("MailTools"), "Margin", Margin(m.tools));
    WidgetStyler::SetLocal(web, "Margin", Margin(m.web));
    if (QWidget* plain = ui.Part("Plain"))
        plain->setMaximumHeight(webShown ? std::max(90, static_cast<int>(0.43 * reading->height()))
                                         : QWIDGETSIZE_MAX);
}

void Inbox::UpdateMailHeader() {
    Skeleton& ui = *skeleton_;
    const std::vector<Profile>& accounts = Accounts();
    const bool bound = StoreBound();
    // The demonstration's mailboxes stand in for accounts when no profile is bound.
    const int count = bound ? static_cast<int>(accounts.size()) : DemoMode() ? kSampleMailboxes : 0;
    QWidget* reader = ui.Part("Reader");
    int a = -1;
    if (reader && !reader->isHidden() && List().ReaderMessage())
        a = List().ReaderMessage()->Account;
    else if (bound && accounts.size() == 1)
        a = 0;
    else if (auto* chooser = ui.Part<QComboBox>("Account"))
        a = chooser->currentIndex() - 1;
    const bool shown = a >= 0 && a < count;
    std::string address, color;
    if (shown && bound) {
        address = accounts[static_cast<std::size_t>(a)].Address;
        color = accounts[static_cast<std::size_t>(a)].Color;
    } else if (shown) {
        address = MailStore::RecipientAddress(a);
        Header sample;
        sample.Account = a;
        color = sample.Color();
    }
    if (auto* dot = ui.Part<Ellipse>("TopAccountDot")) {
        Visible(dot, shown);
        if (shown) dot->SetFill(QColor(QString::fromStdString(color)));
    }
    const QString text = shown ? QString::fromStdString(address) : T("Boîte unifiée");
    if (auto* label = ui.Part<QLabel>("TopAccountAddress")) {
        // The whole address where there is room, cut with an ellipsis where there is not.
        label->setSizePolicy(QSizePolicy::Preferred, label->sizePolicy().verticalPolicy());
        label->setText(text);
    }
    if (QWidget* top = ui.Part("TopAccount")) top->setToolTip(text);
}

bool Inbox::FocusMailPane(bool backwards) {
    Skeleton& ui = *skeleton_;
    auto visible = [](QWidget* x) { return x && x->isVisible(); };
    QWidget* compose = ui.Part("Compose");
    QWidget* query = ui.Part("Query");
    const std::pair<QWidget*, QWidget*> panes[] = {
        {ui.Part("SideBar"), visible(compose) ? compose : ui.Part("MailModule")},
        {ui.Part("MailHeader"), visible(query) ? query : ui.Part("MobileSearch")},
        {ui.Part("Left"), ui.Part("Rows")},
        {ui.Part("Reader"), ui.Part("Reader")},
    };
    QWidget* focus = QApplication::focusWidget();
    int c = -1;
    for (int i = 0; i < 4; ++i)
        if (focus && panes[i].first && (focus == panes[i].first || panes[i].first->isAncestorOf(focus))) {
            c = i;
            break;
        }
    if (backwards && c < 0) c = 0;
    for (int step = 0; step < 4; ++step) {
        c = ((backwards ? c - 1 : c + 1) % 4 + 4) % 4;
        QWidget* target = panes[c].second;
        if (!visible(target) || !target->isEnabled()) continue;
        if (auto* rows = qobject_cast<QListView*>(target)) {
            // The list takes the focus with its selected row.
            if (!rows->currentIndex().isValid()) continue;
            rows->setFocus(Qt::TabFocusReason);
            return true;
        }
        QWidget* before = QApplication::focusWidget();
        target->setFocus(Qt::TabFocusReason);
        if (QApplication::focusWidget() != before) return true;
    }
    return false;
}

}  // namespace tarnwick
