#pragma once
// Picking several events of the shown period on the calendar page, to move or delete them together.
//
// `EventSelection` is the rule without widgets: the period's appointments listed once per (event file,
// calendar) by earliest start, so a weekly event shown four times counts once; a click toggles one
// position, a Shift click adds the whole range from the last one toggled and never takes any away; the
// entry of a position becomes the occurrence last clicked, which is the one an action works on.
//
// `EventPicker` is that rule on the page: one per drawing of the board (a redraw makes a new one and so
// ends the selection), its bar in place of the page's header while selection mode lasts, and every tile
// bound to it. A tile toggles on Ctrl+click or a press on the left 10 of a tile at least 50 wide (the
// check box sits there), and on any click in selection mode; otherwise a click opens the event. The
// picker is the context of every connection it makes, so the tiles of a board being replaced never
// reach a picker that went. UI thread only.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include "calendar/CalendarFile.h"
#include <vector>

#include "calendar/Appointment.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QWidget;

namespace tarnwick {

class EventTile;
class WindowServices;

class EventSelection {
public:
    // The list is shared with the board that shows it, not copied, and ordered only once something asks
    // for a position: most drawings are never picked from.
    explicit EventSelection(std::shared_ptr<const std::vector<Appointment>> appointments);

    bool Empty() const { return list_->empty(); }
    int Size() const { return static_cast<int>(Order().size()); }
    // The entry of a position: the occurrence last clicked, else the event's first in the period.
    const Appointment& Item(int position) const;
    // The position of the appointment's (event file, calendar), or -1.
    int Index(const Appointment& appointment) const;
    bool Picked(int position) const { return picked_.contains(position); }
    int PickedCount() const { return static_cast<int>(picked_.size()); }
    bool AllPicked() const { return !Empty() && picked_.size() == Order().size(); }
    int Anchor() const { return anchor_; }

    // A click: the appointment's position picked or unpicked; with range (and a previous toggle) every
    // position between the two picked. The position's entry becomes this occurrence.
    void Toggle(const Appointment& appointment, bool range);
    // Every position, or none.
    void SelectAll(bool all);
    void Clear() { SelectAll(false); }
    // The position's entry becomes this occurrence (an action on one tile of a picked event).
    void Refresh(const Appointment& appointment);
    // The picked appointments in list order.
    std::vector<Appointment> PickedAppointments() const;

private:
    // Positions by a hash of (event file, calendar); a hit is confirmed against the listed entry, so no
    // file is copied into a key (a month of a large calendar lists thousands).
    static std::size_t KeyOf(const CalendarFile& file, int source);
    int Find(const CalendarFile& file, int source, std::size_t key) const;
    const std::vector<std::size_t>& Order() const;

    std::shared_ptr<const std::vector<Appointment>> list_;
    mutable std::optional<std::vector<std::size_t>> order_;  // position to index in the list
    mutable std::unordered_multimap<std::size_t, int> positions_;
    std::unordered_map<int, Appointment> clicked_;
    std::set<int> picked_;
    int anchor_ = -1;
};

class EventPicker : public QObject {
public:
    struct Actions {
        // The picked appointments (or one), and whether they are to be deleted.
        std::function<void(std::vector<Appointment>, bool remove)> confirm;
        // A plain click outside selection mode.
        std::function<void(const Appointment&)> open;
        // Further entries of a tile's menu (the cloud history of an event of this device).
        std::function<void(QMenu&, const Appointment&)> more;
    };

    // host: the container of the page's header, whose content the bar replaces; select: the page's
    // "Sélectionner" button.
    EventPicker(WindowServices& window, std::shared_ptr<const std::vector<Appointment>> appointments, QWidget* host,
                QAbstractButton* select, Actions actions);
    ~EventPicker() override;

    bool Selecting() const;
    void Begin();
    void Finish();
    void Render();
    void SelectAll(bool all);
    int Index(const Appointment& appointment) const { return selection_.Index(appointment); }
    void Toggle(const Appointment& appointment, bool range);
    void Confirm(bool remove);
    // Ctrl+A (exactly Control), and in selection mode Escape and Delete; whether the key was taken.
    bool KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Bind(EventTile* tile, const Appointment& appointment);
    // The tile's context menu: the toggle, "Déplacer…" and "Supprimer…", then the further entries.
    void FillMenu(QMenu& menu, const Appointment& appointment);

    const EventSelection& Selection() const { return selection_; }

private:
    struct Bound;
    void Update(const Bound& bound) const;
    void Act(const Appointment& appointment, bool remove);

    WindowServices& window_;
    EventSelection selection_;
    Actions actions_;
    QPointer<QWidget> host_, header_, bar_;
    QPointer<QAbstractButton> select_, selectAll_, move_, delete_;
    QPointer<QLabel> count_, selectAllText_;
    std::vector<Bound> bound_;
};

}  // namespace tarnwick
