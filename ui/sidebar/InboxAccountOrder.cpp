/*
 * Turns mouse events on the account rows into a new account order, and progress records into a
 * stack of cache meters. One shared filter serves both kinds of watched widget: a row's events go
 * to RowEvent, which remembers a press and hands over to BeginDrag, after which the events of
 * "MailChoices" drive ChoicesEvent. The running drag is the side bar's draggingAccount, 0 meaning
 * none; IndicateDrop keeps dropPosition_ current, and FinishDrag reads it before clearing both.
 * Meters are drawn from the listeners' progress table, so RefreshCacheMeters can rebuild them.
 * Drag code numbers accounts from 1, meter code from 0.
 */
#include "sidebar/InboxAccountOrder.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

#include "layout/EmptyLayout.h"
#include "layout/Skeleton.h"
#include "layout/TextBlock.h"
#include "check/InboxListeners.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "sidebar/InboxSideBar.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {

namespace {

constexpr int kDragStart = 5;     // vertical units before a press becomes a drag
constexpr int kScrollEdge = 24;   // the side bar scrolls while the pointer is this close to an edge
// Applied once per mouse move near an edge, not by a timer, so the scrolling stops when the
// pointer rests.
constexpr int kScrollStep = 16;

// InboxAccountOrder is not a QObject and cannot be an event filter itself; this adapter forwards
// to a callable. Returning true from the callable stops the event before the watched widget sees
// it.
class EventHook : public QObject {
public:
    explicit EventHook(std::function<bool(QObject*, QEvent*)> handle) : handle_(std::move(handle)) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return handle_(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> handle_;
};

QString Css(const QColor& c) { return c.name(QColor::HexArgb); }

// A mouse press of a real mouse: touch and pen presses come as synthesised mouse events.
bool RealMouse(const QMouseEvent* event) {
    return event->source() == Qt::MouseEventNotSynthesized && event->pointingDevice() &&
           event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
}

}  // namespace

InboxAccountOrder::~InboxAccountOrder() = default;

InboxAccountOrder::InboxAccountOrder(WindowServices& window, PagesView& pages, InboxSideBar& sideBar,
                                     InboxListeners& listeners)
    : window_(window), pages_(pages), sideBar_(sideBar), listeners_(listeners) {
    // The lambda holds a bare this, which is sound because filter_ belongs to the same object and
    // Qt drops a filter from the watched widgets when the filter is destroyed.
    filter_ = std::make_unique<EventHook>([this](QObject* watched, QEvent* event) { return Filter(watched, event); });
    if (QWidget* choices = window_.Layout().Part("MailChoices")) choices->installEventFilter(filter_.get());
}

bool InboxAccountOrder::MailboxDragging() const { return sideBar_.draggingAccount != 0; }

void InboxAccountOrder::EnableMailboxDrag(QAbstractButton* row, int account) {
    if (!row || !filter_) return;
    // The account number travels with the button as a property, so one filter serves all rows and
    // Filter can tell them apart.
    row->setProperty("twkMailboxDrag", account);
    row->installEventFilter(filter_.get());
}

bool InboxAccountOrder::Filter(QObject* watched, QEvent* event) {
    WindowServices& w = window_;
    QWidget* choices = w.Layout().Part("MailChoices");
    if (watched == choices) return ChoicesEvent(event);
    auto* row = qobject_cast<QAbstractButton*>(watched);
    // A button without the property yields an invalid variant and so 0, which the test for 1 or
    // more below turns away.
    const int account = row ? row->property("twkMailboxDrag").toInt() : 0;
    return account >= 1 && RowEvent(row, account, event);
}

bool InboxAccountOrder::RowEvent(QAbstractButton* row, int account, QEvent* event) {
    WindowServices& w = window_;
    QWidget* choices = w.Layout().Part("MailChoices");
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::LeftButton || !RealMouse(press)) return false;
            pressed_ = row;
            pressedAccount_ = account;
            // Kept in the coordinates of "MailChoices", the same ones the later moves are mapped
            // to, so that the two heights can be compared.
            pressAt_ = row->mapTo(choices, press->position());
            return false;  // the button still sees its press
        }
        case QEvent::MouseButtonRelease:
        case QEvent::Hide:
            if (pressed_ == row) pressed_ = nullptr;
            return false;
        case QEvent::MouseMove: {
            auto* move = static_cast<QMouseEvent*>(event);
            // pressed_ is set by an accepted left press alone, so moves after a touch press or
            // after a press on another row stop here.
            if (pressed_ != row || MailboxDragging() || !(move->buttons() & Qt::LeftButton)) return false;
            const QPointF at = row->mapTo(choices, move->position());
            // Only the vertical distance counts: pressed at y 100, a move to 104 is still a click,
            // a move to 105 starts the drag.
            if (std::abs(at.y() - pressAt_.y()) < kDragStart) return false;
            BeginDrag(row, account, at);
            return true;
        }
        default:
            return false;
    }
}

void InboxAccountOrder::BeginDrag(QAbstractButton* row, int account, QPointF at) {
    WindowServices& w = window_;
    QWidget* choices = w.Layout().Part("MailChoices");
    // Set before anything else, as ChoicesEvent ignores its events and IndicateDrop cannot leave
    // out the dragged row while this is 0.
    sideBar_.draggingAccount = account;
    pressed_ = nullptr;
    // The press will not end as a click on the row.
    row->setDown(false);
    const auto& rows = sideBar_.ScopeRows();
    if (const auto line = rows.find(account); line != rows.end()) {
        // Remembered so that FinishDrag can take the fading off again; the pointer clears itself
        // should the side bar rebuild its rows during the drag.
        draggedLine_ = line->second;
        auto* faded = new QGraphicsOpacityEffect(line->second);
        faded->setOpacity(0.45);
        line->second->setGraphicsEffect(faded);
    }
    QToolTip::hideText();
    choices->setCursor(Qt::SizeVerCursor);
    // With both grabs the moves, the release and Escape reach "MailChoices" wherever the pointer
    // is. FinishDrag has to give them back on every way out.
    choices->grabMouse();
    choices->grabKeyboard();
    IndicateDrop(static_cast<int>(at.x()), static_cast<int>(at.y()));
}

// Handles the running drag and returns true for the mouse and key events it uses up, so that the
// list does not react to them. Outside a drag everything passes through untouched.
bool InboxAccountOrder::ChoicesEvent(QEvent* event) {
    if (!MailboxDragging()) return false;
    WindowServices& w = window_;
    QWidget* choices = w.Layout().Part("MailChoices");
    switch (event->type()) {
        case QEvent::MouseMove: {
            const QPointF at = static_cast<QMouseEvent*>(event)->position();
            if (auto* scroller = w.Layout().Part<QScrollArea>("MailMenu")) {
                // Measured against the visible part of the scroll area, not the whole list: at y
                // 10 the list scrolls back by 16, and the scroll bar itself stops at its ends.
                const QPoint there = choices->mapTo(scroller, at.toPoint());
                QScrollBar* bar = scroller->verticalScrollBar();
                if (there.y() < kScrollEdge) bar->setValue(bar->value() - kScrollStep);
                else if (there.y() > scroller->height() - kScrollEdge) bar->setValue(bar->value() + kScrollStep);
                scroller->horizontalScrollBar()->setValue(0);
            }
            // The rows may have scrolled under the pointer.
            const QPointF now = choices->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition());
            IndicateDrop(static_cast<int>(now.x()), static_cast<int>(now.y()));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* release = static_cast<QMouseEvent*>(event);
            if (release->button() != Qt::LeftButton) return true;
            // Worked out again at the release point, because the pointer may have travelled since
            // the last move and FinishDrag commits whatever dropPosition_ holds.
            IndicateDrop(static_cast<int>(release->position().x()), static_cast<int>(release->position().y()));
            FinishDrag(true);
            return true;
        }
        case QEvent::MouseButtonPress:
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) FinishDrag(false);
            return true;
        case QEvent::KeyRelease:
            return true;
        // The grab goes with the window's focus or with the list.
        case QEvent::Hide:
        case QEvent::WindowDeactivate:
        case QEvent::FocusOut:
            // Giving back the grabs can bring further events here; FinishDrag has by then set
            // draggingAccount to 0, so a second call returns at once.
            FinishDrag(false);
            return false;
        default:
            return false;
    }
}

// Hides the line rather than deleting it, so that IndicateDrop can show it again on the same row.
// The position goes back to -1, meaning that a release changes nothing.
void InboxAccountOrder::RemoveDropLine() {
    if (dropLine_) dropLine_->hide();
    dropPosition_ = -1;
}

void InboxAccountOrder::IndicateDrop(int x, int y) {
    WindowServices& w = window_;
    QWidget* choices = w.Layout().Part("MailChoices");
    RemoveDropLine();
    // Leaving at a side or above the list means no drop. There is no limit downwards: below the
    // last row still counts as the last place.
    if (!choices || x < 0 || x > choices->width() || y < 0) return;
    std::vector<QWidget*> others;
    const auto& rows = sideBar_.ScopeRows();
    for (const int number : sideBar_.MailboxSlots()) {
        // The dragged row is left out, so the position found below is its index in the order once
        // it has been moved.
        if (number == sideBar_.draggingAccount) continue;
        if (const auto line = rows.find(number); line != rows.end() && line->second) others.push_back(line->second);
    }
    if (others.empty()) return;
    int position = 0;
    for (QWidget* row : others) {
        const QRect at(row->mapTo(choices, QPoint(0, 0)), row->size());
        // Counts the rows whose middle lies at or above the pointer. With rows 40 high at tops 0,
        // 40 and 80 the middles are 20, 60 and 100, so y 65 gives position 2.
        if (at.top() + at.height() / 2 <= y) ++position;
    }
    dropPosition_ = position;
    const bool below = position == static_cast<int>(others.size());
    // The line is a child of the row it marks and scrolls along with it. It sits on the top edge
    // of the row that would follow, or on the bottom edge of the last row when none follows.
    QWidget* holder = others[static_cast<std::size_t>(below ? position - 1 : position)];
    if (!dropLine_ || dropLine_->parentWidget() != holder) {
        if (dropLine_) dropLine_->deleteLater();
        dropLine_ = new QFrame(holder);
        dropLine_->setObjectName("MailboxDropLine");
        dropLine_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    dropLine_->setStyleSheet("QFrame#MailboxDropLine { border: none; border-radius: 2px; background: " +
                             Css(w.Paint("Accent")) + "; }");
    dropLine_->setGeometry(0, below ? holder->height() - 3 : 0, holder->width(), 3);
    dropLine_->show();
    dropLine_->raise();
}

void InboxAccountOrder::FinishDrag(bool commit) {
    WindowServices& w = window_;
    if (!MailboxDragging()) return;
    const int dragged = sideBar_.draggingAccount;
    // Copied before RemoveDropLine below resets it to -1; otherwise no drag would ever commit.
    const int position = dropPosition_;
    sideBar_.draggingAccount = 0;
    RemoveDropLine();
    if (dropLine_) dropLine_->deleteLater();
    QWidget* choices = w.Layout().Part("MailChoices");
    choices->unsetCursor();
    if (draggedLine_) draggedLine_->setGraphicsEffect(nullptr);
    draggedLine_ = nullptr;
    if (QWidget::mouseGrabber() == choices) choices->releaseMouse();
    if (QWidget::keyboardGrabber() == choices) choices->releaseKeyboard();
    if (commit && position >= 0) {
        const std::vector<int> places = sideBar_.MailboxSlots();
        // If the dragged account already stands at that index, nothing moves. With the order 3, 1,
        // 2 and account 1 dragged, position 1 is its own place, while position 2 holds account 2
        // and leads to MoveMailbox(1, 2).
        if (position < static_cast<int>(places.size()) && places[static_cast<std::size_t>(position)] != dragged)
            return sideBar_.MoveMailbox(dragged, position);
    }
    sideBar_.ShowMailScope();
}

QString InboxAccountOrder::CacheCount(int language, const MailCacheProgress& progress) {
    const auto number = [language](std::int32_t n) {
        return QString::fromStdString(FormatArg(static_cast<std::int64_t>(n)).Format("N0", language));
    };
    return number(progress.Stored) + " / " + number(progress.Total);
}

QString InboxAccountOrder::CacheShare(const MailCacheProgress& progress) {
    if (progress.Total == 0) return QStringLiteral("—");
    // Stored × 100 does not fit 32 bits past 21 million messages; a count above the total is full.
    const std::int64_t share = static_cast<std::int64_t>(progress.Stored) * 100 / progress.Total;
    // The division drops the remainder, so 999 of 1000 shows 99 % and 100 % appears only once
    // Stored has reached Total.
    return QString::number(std::clamp<std::int64_t>(share, 0, 100)) + " %";
}

void InboxAccountOrder::UpdateCacheMeter(int account, const MailCacheProgress& progress) {
    WindowServices& w = window_;
    const auto& accounts = w.Accounts();
    if (account < 0 || account >= static_cast<int>(accounts.size())) return;
    auto& table = listeners_.CacheProgress();
    // Recorded before the widgets are looked up, so the value is kept for RefreshCacheMeters even
    // when the side bar has no place for meters yet.
    table[account] = progress;
    Skeleton& ui = w.Layout();
    // The area stays visible while at least one account has something left to store. A record of 0
    // of 0 does not count as unfinished.
    const bool caching = std::any_of(table.begin(), table.end(), [](const auto& entry) {
        return entry.second.Stored < entry.second.Total;
    });
    if (QWidget* slot = ui.Part("CacheSlot")) slot->setVisible(caching);
    if (auto* title = ui.Part<QLabel>("CacheTitle")) title->setText(w.T("Mise en cache des mails"));
    auto* rows = ui.Part("CacheRows");
    auto* stack = rows ? qobject_cast<QBoxLayout*>(rows->layout()) : nullptr;
    if (!stack) return;

    if (!meters_.count(account)) {
        const QString address = QString::fromStdString(accounts[static_cast<std::size_t>(account)].Address);
        auto* name = new TextBlock;
        name->setText(address);
        name->setWordWrap(false);
        name->SetEllipsis(true);
        // Together with the ignored size policy this lets a long address shrink to an ellipsis
        // instead of widening the side bar; the tool tip keeps it readable in full.
        name->setMinimumWidth(1);
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setToolTip(address);
        QFont bold = name->font();
        bold.setPixelSize(12);
        bold.setWeight(QFont::DemiBold);
        name->setFont(bold);
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("MailCache%1").arg(account));
        bar->setAccessibleName(address);
        bar->setTextVisible(false);
        bar->setFixedHeight(5);
        bar->setMinimumWidth(0);
        bar->setMinimum(0);
        QLabel* count = w.Txt(QString(), false, "Muted", 12);
        count->setObjectName("CacheCount");
        QLabel* share = w.Txt(QString(), true, "Accent", 12);
        share->setObjectName("CacheShare");
        QLabel* status = w.Txt(QString(), false, "Muted", 11);
        status->setObjectName("CacheStatus");
        QWidget* meter = w.Stack({w.Columns("Auto,*", {pages_.Dot(account), name}, 6), bar,
                                  w.Columns("*,Auto", {count, share}, 4), status},
                                 3);
        meter->setObjectName(QStringLiteral("CacheMeter%1").arg(account));
        int place = 0;
        // Counts the meters already present for accounts earlier in the side bar. With the order
        // 3, 1, 2 and a meter for number 3, the meter of number 1 (index 0) goes to place 1.
        for (const int number : sideBar_.MailboxSlots()) {
            if (number - 1 == account) break;
            if (meters_.count(number - 1)) ++place;
        }
        stack->insertWidget(std::min(place, stack->count()), meter);
        meter->show();
        // The area's scroll viewer takes the meters' height up to its cap: the side bar's folder list
        // above it would otherwise take all the room.
        for (QWidget* up = rows->parentWidget(); up && up != ui.Part("CacheSlot"); up = up->parentWidget())
            if (auto* viewer = qobject_cast<QScrollArea*>(up)) {
                stack->activate();
                viewer->setMinimumHeight(std::min(rows->sizeHint().height(), viewer->maximumHeight()));
                break;
            }
        for (QWidget* up = rows; up && up != ui.Part("SideBar"); up = up->parentWidget()) {
            if (QLayout* layout = up->layout()) layout->invalidate();
            up->updateGeometry();
        }
        // The labels and the bar captured below are bare pointers to parts of this meter, so the
        // one guarded pointer to the meter decides whether they may still be touched.
        QPointer<QWidget> alive(meter);
        meters_[account] = [this, alive, name, bar, count, share, status](const MailCacheProgress& now) {
            if (!alive) return;
            WindowServices& window = window_;
            // A maximum of at least 1, since a range of 0 to 0 would make the progress bar show
            // its busy animation.
            bar->setMaximum(std::max(1, now.Total));
            bar->setValue(std::clamp(now.Stored, 0, std::max(1, now.Total)));
            // Colours are read again on every update, so the meter follows a change of theme
            // without being rebuilt.
            bar->setStyleSheet("QProgressBar { border: none; border-radius: 2px; background: " +
                               Css(window.Paint("Line")) + "; } QProgressBar::chunk { border-radius: 2px; background: " +
                               Css(window.Paint("Accent")) + "; }");
            name->setStyleSheet("color: " + Css(window.Paint("Ink")) + "; background: transparent;");
            for (QLabel* muted : {count, status})
                muted->setStyleSheet("color: " + Css(window.Paint("Muted")) + "; background: transparent;");
            share->setStyleSheet("color: " + Css(window.Paint("Accent")) + "; background: transparent;");
            count->setText(CacheCount(window.Language(), now));
            share->setText(CacheShare(now));
            status->setVisible(now.Paused);
            status->setText(now.LowSpace ? window.T("Espace disque insuffisant") : window.T("En pause"));
        };
    }
    meters_.at(account)(progress);
}

void InboxAccountOrder::RefreshCacheMeters() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    if (QWidget* rows = ui.Part("CacheRows")) EmptyLayout(rows->layout());
    // Must come before the updates below: UpdateCacheMeter builds widgets only for an account
    // missing from this map.
    meters_.clear();
    if (QWidget* slot = ui.Part("CacheSlot")) slot->hide();
    // A copy, because UpdateCacheMeter writes to the very table this loop would otherwise be
    // walking.
    const std::map<int, MailCacheProgress> recorded = listeners_.CacheProgress();
    for (const auto& [account, progress] : recorded) UpdateCacheMeter(account, progress);
}

}  // namespace tarnwick
