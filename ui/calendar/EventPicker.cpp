/*
 * Keeps the picked events as positions in an order built on first use, and shows that state on the
 * bar and the bound tiles. Clicks, menu entries, bar buttons and keys lead to `Toggle`,
 * `SelectAll`, `Finish` or `Confirm`; the first two enter selection mode when needed, change the
 * `EventSelection`, then call `Render`, which brings the bar and tiles in line with it. `Confirm`
 * changes nothing itself: it hands copies of the picked appointments to a callback. No flag holds
 * the mode, since the bar being hidden or not is the state.
 */
#include "calendar/EventPicker.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

#include "calendar/CalendarBoards.h"
#include "shell/WindowServices.h"

namespace tarnwick {

// ---- EventSelection ----

std::size_t EventSelection::KeyOf(const CalendarFile& file, int source) {
    // Mixing in the source gives the same file in two calendars different keys. Two unlike pairs
    // may still collide, which `Find` settles by comparing the entries.
    return file.RawHash() ^ (static_cast<std::size_t>(source) * 0x9E3779B97F4A7C15ull);
}

// Reads `order_` directly, not through `Order()`, because `Order()` calls it while still filling
// the list. `order_` must therefore be set before any call.
int EventSelection::Find(const CalendarFile& file, int source, std::size_t key) const {
    const auto [first, last] = positions_.equal_range(key);
    for (auto it = first; it != last; ++it) {
        const Appointment& listed = (*list_)[(*order_)[static_cast<std::size_t>(it->second)]];
        if (listed.Account == source && listed.Entry.Event == file) return it->second;
    }
    return -1;
}

EventSelection::EventSelection(std::shared_ptr<const std::vector<Appointment>> appointments)
    : list_(std::move(appointments)) {}

// Builds the order once and keeps it; the shared list itself is never rearranged. A weekly event
// on the 3rd, 10th, 17th and 24th gets one position, holding the 3rd, and the other three are
// skipped. The stable sort keeps entries with equal starts in list order.
const std::vector<std::size_t>& EventSelection::Order() const {
    if (order_) return *order_;
    const std::vector<Appointment>& list = *list_;
    std::vector<std::size_t> ordered(list.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) ordered[i] = i;
    // Entries without a start sort first, as the earliest.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&list](std::size_t a, std::size_t b) { return list[a].Entry.Start < list[b].Entry.Start; });
    order_.emplace();
    order_->reserve(ordered.size());
    positions_.reserve(ordered.size());
    for (const std::size_t i : ordered) {
        const Appointment& a = list[i];
        // An appointment without an event file has nothing to be matched by, so it takes a
        // position of its own and `Index` looks for it by equality.
        if (const auto& file = a.Entry.Event) {
            const std::size_t key = KeyOf(*file, a.Account);
            if (Find(*file, a.Account, key) >= 0) continue;
            // The size before the push is the position the entry is about to get, so both steps
            // must stay in this order.
            positions_.emplace(key, static_cast<int>(order_->size()));
        }
        order_->push_back(i);
    }
    return *order_;
}

const Appointment& EventSelection::Item(int position) const {
    if (const auto found = clicked_.find(position); found != clicked_.end()) return found->second;
    return (*list_)[Order()[static_cast<std::size_t>(position)]];
}

int EventSelection::Index(const Appointment& appointment) const {
    // Called for its effect: `Find` needs `order_` and `positions_` filled.
    Order();
    if (const auto& file = appointment.Entry.Event) return Find(*file, appointment.Account, KeyOf(*file, appointment.Account));
    for (int p = 0; p < Size(); ++p)
        if (Item(p) == appointment) return p;
    return -1;
}

void EventSelection::Refresh(const Appointment& appointment) {
    const int p = Index(appointment);
    if (p >= 0) clicked_.insert_or_assign(p, appointment);
}

// With the anchor at 2, a Shift click on 5 picks 2, 3, 4 and 5, and 5 becomes the anchor. Without
// an anchor, a Shift click toggles like a plain one. An appointment that is not listed changes
// nothing.
void EventSelection::Toggle(const Appointment& appointment, bool range) {
    const int p = Index(appointment);
    if (p < 0) return;
    clicked_.insert_or_assign(p, appointment);
    if (range && anchor_ >= 0) {
        for (int i = std::min(p, anchor_); i <= std::max(p, anchor_); ++i) picked_.insert(i);
    } else if (!picked_.erase(p)) {
        picked_.insert(p);
    }
    anchor_ = p;
}

void EventSelection::SelectAll(bool all) {
    picked_.clear();
    if (all)
        for (int i = 0; i < Size(); ++i) picked_.insert(i);
    // The next Shift click then has no starting point and toggles a single position. The
    // occurrences in `clicked_` are kept.
    anchor_ = -1;
}

std::vector<Appointment> EventSelection::PickedAppointments() const {
    std::vector<Appointment> picked;
    // The set iterates in ascending order, which is what gives the result its list order.
    for (const int p : picked_) picked.push_back(Item(p));
    return picked;
}

// ---- EventPicker ----

namespace {

// Remembers what the last press on a tile asked for, before the tile takes the press as a click.
class PressWatch : public QObject {
public:
    PressWatch(QWidget* tile, std::function<void(Qt::KeyboardModifiers, int x)> pressed)
        : QObject(tile), pressed_(std::move(pressed)) {
        tile->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            pressed_(mouse->modifiers(), static_cast<int>(mouse->position().x()));
        }
        // False lets the press go on to the tile, which still has to turn it into a click.
        return false;
    }

private:
    std::function<void(Qt::KeyboardModifiers, int)> pressed_;
};

constexpr int kCheckZone = 10;
constexpr int kCheckZoneTile = 50;

}  // namespace

// The tile pointer turns null when the board deletes the tile, so `Update` can skip it.
struct EventPicker::Bound {
    Appointment appointment;
    QPointer<EventTile> tile;
};

EventPicker::EventPicker(WindowServices& window, std::shared_ptr<const std::vector<Appointment>> appointments, QWidget* host,
                         QAbstractButton* select, Actions actions)
    : window_(window), selection_(std::move(appointments)), actions_(std::move(actions)), host_(host), select_(select) {
    WindowServices& w = window_;
    // Read before the bar joins the same layout, so that the bar can't be taken for the header.
    if (host_ && host_->layout() && host_->layout()->count() > 0) header_ = host_->layout()->itemAt(0)->widget();

    selectAllText_ = w.Txt(w.T("Tout sélectionner"), true, "Accent", 13);
    selectAllText_->setWordWrap(false);
    selectAll_ = w.Tap(selectAllText_, [this] { SelectAll(!selection_.AllPicked()); }, {},
                       w.T("Événements de la période affichée · Ctrl+A"));
    selectAll_->setObjectName("EventSelectAll");
    selectAll_->setFocusPolicy(Qt::StrongFocus);
    count_ = w.Txt({}, true, "Accent", 14);
    count_->setWordWrap(false);
    count_->setObjectName("EventSelectionCount");
    count_->setAlignment(Qt::AlignCenter);
    // A narrow window keeps the three buttons as icons, their names as tooltips.
    const bool compact = w.phone() || w.Narrow();
    const auto command = [&w, compact](const QString& text, std::function<void()> action, std::string_view icon) {
        QAbstractButton* button = compact ? w.Symbol(icon, text, std::move(action)) : w.Cmd(text, std::move(action), "secondary", icon);
        if (compact) button->setToolTip(text);
        return button;
    };
    move_ = command(w.T("Déplacer"), [this] { Confirm(false); }, "folder");
    move_->setObjectName("MoveEvents");
    delete_ = command(w.T("Supprimer"), [this] { Confirm(true); }, "trash");
    delete_->setObjectName("DeleteEvents");
    QAbstractButton* done = compact ? w.Symbol("close", w.T("Terminer"), [this] { Finish(); })
                                    : w.Cmd(w.T("Terminer"), [this] { Finish(); }, "secondary");
    done->setObjectName("FinishEventSelection");
    done->setToolTip(w.T("Quitter la sélection · Échap"));
    bar_ = w.Columns("Auto,*,Auto,Auto,Auto", {selectAll_, count_, move_, delete_, done}, 12);
    bar_->setObjectName("EventSelectionBar");
    if (auto* grid = qobject_cast<QGridLayout*>(bar_->layout()))
        for (int i = 0; i < grid->count(); ++i) grid->itemAt(i)->setAlignment(Qt::AlignVCenter);
    // Hidden explicitly before it enters the layout, so it does not appear along with the host and
    // `Selecting` starts out false.
    bar_->hide();
    if (host_ && host_->layout()) host_->layout()->addWidget(bar_);

    if (select_) {
        select_->setEnabled(!selection_.Empty());
        QObject::connect(select_, &QAbstractButton::clicked, this, [this] { Begin(); });
    }
}

EventPicker::~EventPicker() {
    // The bar belongs to the host, which the next drawing may keep for a moment.
    if (bar_) bar_->deleteLater();
}

// Asks `isHidden` and not `isVisible`, so the mode holds even while a parent of the bar is not on
// show.
bool EventPicker::Selecting() const { return bar_ && !bar_->isHidden(); }

void EventPicker::Begin() {
    if (Selecting() || selection_.Empty() || !host_ || !bar_) return;
    // Freezes the header's height so that swapping in the bar does not shift the board below; 45
    // stands in when the host has no height yet. `Finish` lifts the limit again.
    host_->setFixedHeight(host_->height() > 0 ? host_->height() : 45);
    if (header_) header_->hide();
    bar_->show();
    Render();
    if (selectAll_) selectAll_->setFocus(Qt::OtherFocusReason);
}

void EventPicker::Finish() {
    selection_.Clear();
    if (bar_) bar_->hide();
    if (header_) header_->show();
    if (host_) {
        host_->setMinimumHeight(0);
        host_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // Must follow the hiding of the bar: only then does `Update` take the check boxes off the
    // tiles.
    Render();
    if (select_) select_->setFocus(Qt::OtherFocusReason);
}

void EventPicker::Render() {
    // The total counts positions, not tiles, so an event shown four times adds one to it.
    const int picked = selection_.PickedCount();
    if (count_)
        count_->setText(QString::number(picked) + " / " + QString::number(selection_.Size()));
    if (selectAllText_) selectAllText_->setText(window_.T(selection_.AllPicked() ? "Désélectionner" : "Tout sélectionner"));
    if (move_) move_->setEnabled(picked > 0);
    if (delete_) delete_->setEnabled(picked > 0);
    for (const Bound& bound : bound_) Update(bound);
}

void EventPicker::SelectAll(bool all) {
    Begin();
    selection_.SelectAll(all);
    Render();
}

void EventPicker::Toggle(const Appointment& appointment, bool range) {
    Begin();
    selection_.Toggle(appointment, range);
    Render();
}

void EventPicker::Confirm(bool remove) {
    if (selection_.PickedCount() == 0 || !actions_.confirm) return;
    actions_.confirm(selection_.PickedAppointments(), remove);
}

bool EventPicker::KeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (selection_.Empty()) return false;
    // Tested before the mode check, so Ctrl+A also starts a selection.
    if (key == Qt::Key_A && modifiers == Qt::ControlModifier) {
        SelectAll(true);
        return true;
    }
    if (!Selecting()) return false;
    if (key == Qt::Key_Escape) {
        Finish();
        return true;
    }
    // The key counts as taken even with nothing picked, when `Confirm` does nothing.
    if (key == Qt::Key_Delete) {
        Confirm(true);
        return true;
    }
    return false;
}

void EventPicker::Update(const Bound& bound) const {
    if (!bound.tile) return;
    // Returning before `Index` also keeps the binding of a fresh board from building the order.
    if (!Selecting()) return bound.tile->SetPick(false, false);
    // Occurrences of one event share a position, so all their tiles show the same check.
    const int p = selection_.Index(bound.appointment);
    bound.tile->SetPick(true, p >= 0 && selection_.Picked(p));
}

void EventPicker::Bind(EventTile* tile, const Appointment& appointment) {
    bound_.push_back({appointment, tile});
    Update(bound_.back());
    struct Press {
        bool range = false, toggle = false;
    };
    // Shared by the press filter and the click handler, as the click signal carries neither
    // modifiers nor a position.
    auto press = std::make_shared<Press>();
    new PressWatch(tile, [press, tile](Qt::KeyboardModifiers modifiers, int x) {
        press->range = modifiers.testFlag(Qt::ShiftModifier);
        // On a tile 120 wide a press at x = 8 toggles and one at 30 does not; on a tile 40 wide
        // neither does.
        press->toggle = modifiers.testFlag(Qt::ControlModifier) ||
                        (tile->width() >= kCheckZoneTile && x >= 0 && x <= kCheckZone);
    });
    QObject::connect(tile, &QAbstractButton::clicked, this, [this, press, appointment] {
        // Copied out before the reset, which keeps a later click from the keyboard, with no mouse
        // press before it, from reusing these flags.
        const bool toggle = press->toggle, range = press->range;
        *press = {};
        // Shift alone does not start a selection: outside the mode such a click opens the event.
        if (toggle || Selecting()) {
            Toggle(appointment, range);
            return;
        }
        if (actions_.open) actions_.open(appointment);
    });
    tile->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tile, &QWidget::customContextMenuRequested, this, [this, tile, appointment](const QPoint& at) {
        QMenu menu(tile);
        FillMenu(menu, appointment);
        menu.exec(tile->mapToGlobal(at));
    });
}

void EventPicker::FillMenu(QMenu& menu, const Appointment& appointment) {
    const int p = selection_.Index(appointment);
    const bool picked = p >= 0 && selection_.Picked(p);
    menu.addAction(window_.T(picked ? "Désélectionner" : "Sélectionner"), this,
                   [this, appointment] { Toggle(appointment, false); });
    menu.addAction(window_.T("Déplacer…"), this, [this, appointment] { Act(appointment, false); });
    menu.addAction(window_.T("Supprimer…"), this, [this, appointment] { Act(appointment, true); });
    if (actions_.more) actions_.more(menu, appointment);
}

// On an unpicked tile the action concerns that appointment alone and leaves the selection as it
// is. On a picked one it covers the whole selection: with A and B picked, acting on A's tile of
// the 17th passes on both, A as its occurrence of the 17th.
void EventPicker::Act(const Appointment& appointment, bool remove) {
    const int p = selection_.Index(appointment);
    if (p < 0 || !selection_.Picked(p)) {
        if (actions_.confirm) actions_.confirm({appointment}, remove);
        return;
    }
    selection_.Refresh(appointment);
    Confirm(remove);
}

}  // namespace tarnwick
