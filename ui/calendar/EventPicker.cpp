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

std::size_t EventSelection::KeyHash::operator()(const Key& key) const {
    return std::hash<CalendarFile>{}(key.File) ^ (static_cast<std::size_t>(key.Source) * 0x9E3779B97F4A7C15ull);
}

std::optional<EventSelection::Key> EventSelection::KeyOf(const Appointment& appointment) const {
    if (!appointment.Entry.Event) return std::nullopt;
    return Key{*appointment.Entry.Event, appointment.Account};
}

EventSelection::EventSelection(const std::vector<Appointment>& appointments) {
    std::vector<const Appointment*> ordered;
    ordered.reserve(appointments.size());
    for (const Appointment& a : appointments) ordered.push_back(&a);
    // Entries without a start sort first, as the earliest.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Appointment* a, const Appointment* b) { return a->Entry.Start < b->Entry.Start; });
    for (const Appointment* a : ordered) {
        if (const auto key = KeyOf(*a)) {
            if (positions_.contains(*key)) continue;
            positions_.emplace(*key, static_cast<int>(items_.size()));
        }
        items_.push_back(*a);
    }
}

int EventSelection::Index(const Appointment& appointment) const {
    if (const auto key = KeyOf(appointment)) {
        const auto found = positions_.find(*key);
        return found == positions_.end() ? -1 : found->second;
    }
    const auto found = std::find(items_.begin(), items_.end(), appointment);
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void EventSelection::Refresh(const Appointment& appointment) {
    const int p = Index(appointment);
    if (p >= 0) items_[static_cast<std::size_t>(p)] = appointment;
}

void EventSelection::Toggle(const Appointment& appointment, bool range) {
    const int p = Index(appointment);
    if (p < 0) return;
    items_[static_cast<std::size_t>(p)] = appointment;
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
        for (int i = 0; i < static_cast<int>(items_.size()); ++i) picked_.insert(i);
    anchor_ = -1;
}

std::vector<Appointment> EventSelection::PickedAppointments() const {
    std::vector<Appointment> picked;
    for (const int p : picked_) picked.push_back(items_[static_cast<std::size_t>(p)]);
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
        return false;
    }

private:
    std::function<void(Qt::KeyboardModifiers, int)> pressed_;
};

constexpr int kCheckZone = 10;
constexpr int kCheckZoneTile = 50;

}  // namespace

struct EventPicker::Bound {
    Appointment appointment;
    QPointer<EventTile> tile;
};

EventPicker::EventPicker(WindowServices& window, const std::vector<Appointment>& appointments, QWidget* host,
                         QAbstractButton* select, Actions actions)
    : window_(window), selection_(appointments), actions_(std::move(actions)), host_(host), select_(select) {
    WindowServices& w = window_;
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
    bar_->hide();
    if (host_ && host_->layout()) host_->layout()->addWidget(bar_);

    if (select_) {
        select_->setEnabled(!selection_.Items().empty());
        QObject::connect(select_, &QAbstractButton::clicked, this, [this] { Begin(); });
    }
}

EventPicker::~EventPicker() {
    // The bar belongs to the host, which the next drawing may keep for a moment.
    if (bar_) bar_->deleteLater();
}

bool EventPicker::Selecting() const { return bar_ && !bar_->isHidden(); }

void EventPicker::Begin() {
    if (Selecting() || selection_.Items().empty() || !host_ || !bar_) return;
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
    Render();
    if (select_) select_->setFocus(Qt::OtherFocusReason);
}

void EventPicker::Render() {
    const int picked = selection_.PickedCount();
    if (count_)
        count_->setText(QString::number(picked) + " / " + QString::number(static_cast<int>(selection_.Items().size())));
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
    if (selection_.Items().empty()) return false;
    if (key == Qt::Key_A && modifiers == Qt::ControlModifier) {
        SelectAll(true);
        return true;
    }
    if (!Selecting()) return false;
    if (key == Qt::Key_Escape) {
        Finish();
        return true;
    }
    if (key == Qt::Key_Delete) {
        Confirm(true);
        return true;
    }
    return false;
}

void EventPicker::Update(const Bound& bound) const {
    if (!bound.tile) return;
    const int p = selection_.Index(bound.appointment);
    bound.tile->SetPick(Selecting(), p >= 0 && selection_.Picked(p));
}

void EventPicker::Bind(EventTile* tile, const Appointment& appointment) {
    bound_.push_back({appointment, tile});
    Update(bound_.back());
    struct Press {
        bool range = false, toggle = false;
    };
    auto press = std::make_shared<Press>();
    new PressWatch(tile, [press, tile](Qt::KeyboardModifiers modifiers, int x) {
        press->range = modifiers.testFlag(Qt::ShiftModifier);
        press->toggle = modifiers.testFlag(Qt::ControlModifier) ||
                        (tile->width() >= kCheckZoneTile && x >= 0 && x <= kCheckZone);
    });
    QObject::connect(tile, &QAbstractButton::clicked, this, [this, press, appointment] {
        const bool toggle = press->toggle, range = press->range;
        *press = {};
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
}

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
