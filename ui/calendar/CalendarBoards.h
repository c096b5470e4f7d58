#pragma once
// The boards of the calendar page (day and week columns, the month grid, the agenda list), its event
// tiles and the mini month calendar, built from the appointments of one drawing. Tiles and day cells
// paint themselves instead of being nests of styled frames: a month of a large calendar builds a few
// hundred of them per drawing. The board knows nothing of the window: names, tints and what a click on
// a day does come in as functions. UI thread only.
#include <QColor>
#include <QDate>
#include <QString>
#include <QAbstractButton>
#include <functional>
#include <string>
#include <vector>

#include "calendar/Appointment.h"

class QLocale;

namespace tarnwick {

class Builders;

namespace calendar_view {
struct Range;
}

// One event tile: the band in the calendar's tint on the left, the time and the title.
class EventTile : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { Compact, Tall, Agenda };
    EventTile(const Builders& ui, Shape shape, QColor tint, QString time, QString title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {24, sizeHint().height()}; }
    const QString& TimeText() const { return time_; }
    const QString& TitleText() const { return title_; }
    // Selection mode shows the check box at the left; a picked tile is filled with "Active" and ticked.
    void SetPick(bool selecting, bool picked);
    bool Picked() const { return picked_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Shape shape_;
    QColor tint_, background_, ink_, muted_, accent_, onAccent_, paper_, active_;
    QString time_, title_;
    bool selecting_ = false, picked_ = false;
};

struct BoardContext {
    const Builders& ui;
    int language = 0;
    QDate shown;
    QDate today;
    std::function<QString(std::string_view)> t;
    std::function<QString(int source)> sourceName;
    std::function<std::string(int source)> tint;
    // A click on a day (number, header, "+N"): day mode on that day, the mode not stored.
    std::function<void(QDate)> showDay;
    // A double click on a month cell: a new event at 09:00 that day.
    std::function<void(QDate)> newEvent;
    // Each tile as it is made, with its appointment (the event picker binds them).
    std::function<void(EventTile*, const Appointment&)> bind;
    // A click on an hour of the day or week view: a new event at that hour.
    std::function<void(QDate, int hour)> newEventAt;
};

// The boards hold no pointer back to it: one is made per drawing and may go once the board is built.
class CalendarBoards {
public:
    explicit CalendarBoards(BoardContext context) : c_(std::move(context)) {}

    QWidget* Board(int mode, const calendar_view::Range& range, const std::vector<Appointment>& appointments) const;
    QWidget* MonthBoard(const calendar_view::Range& range, const std::vector<Appointment>& appointments) const;
    QWidget* TimeBoard(const calendar_view::Range& range, const std::vector<Appointment>& appointments) const;
    QWidget* AgendaBoard(const calendar_view::Range& range, const std::vector<Appointment>& appointments) const;
    EventTile* Tile(const Appointment& a, EventTile::Shape shape) const;

    // Monday to Sunday abbreviated in the language, without trailing dots; a date as the format says.
    static std::vector<QString> Days(int language);
    static QString Format(int language, QDate day, const QString& format);
    // The heading of a mode's range, its first letter upper-cased.
    static QString Heading(int language, int mode, const calendar_view::Range& range, QDate shown);
    static QString Capitalized(const QString& text);
    // "HH:mm" of a local reading.
    static QString Clock(const DateTime& t);

private:
    BoardContext c_;
};

}  // namespace tarnwick
