/*
 * Turns a list of appointments and a date range into the widgets of the calendar: an agenda list,
 * a month grid, or hour columns for a day or a week. Board picks the layout from the mode, and
 * each layout sorts the appointments into per-day lists of positions, then asks Tile for a button
 * per entry. Tiles and the small cell widgets paint themselves from colours handed over when they
 * are built. User actions leave through the callbacks in c_, which the widgets hold as copies. The
 * boards keep no link to the appointments, so a change in the data needs a new board.
 */
#include "calendar/CalendarBoards.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "calendar/CalendarLayout.h"
#include "shell/Builders.h"
#include "texts/CompositeFormat.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace calendar_view;

namespace {

// Sizes are in pixels, not points, because the painting code lays text into fixed pixel heights
// such as 15 and 17. Weights are plain numbers here; 600 is the value of QFont::DemiBold.
QFont Font(int pixels, int weight) {
    QFont f;
    f.setPixelSize(pixels);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

// A day's number in its 28-wide circle: filled in the accent for the shown date.
class DayNumber : public QAbstractButton {
public:
    DayNumber(int day, bool current, QColor ink, QColor fill) : current_(current), ink_(ink), fill_(fill) {
        setText(QString::number(day));
        // Three pixels are left free on each side of the circle, so the button is 34 by 34 and
        // paintEvent starts the circle at 3, 3.
        setFixedSize(28 + 6, 28 + 6);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(3, 3, 28, 28);
        if (current_) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill_);
            p.drawEllipse(circle);
        }
        p.setPen(ink_);
        p.setFont(Font(14, current_ ? QFont::Bold : QFont::Normal));
        p.drawText(circle, Qt::AlignCenter, text());
    }

private:
    bool current_;
    QColor ink_, fill_;
};

// The "+N" of a crowded month cell, painted like the day number: a cell of every day of a large
// calendar has one, and a styled command per cell cost more than the rest of the board.
class MoreButton : public QAbstractButton {
public:
    MoreButton(const QString& text, QColor ink) : ink_(ink) {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        // The font must be set before the next line, which measures the text with it; paintEvent
        // draws with the same font, so the label fits its fixed size.
        setFont(Font(14, QFont::DemiBold));
        setFixedSize(fontMetrics().horizontalAdvance(text) + 4, fontMetrics().height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(ink_);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QColor ink_;
};

// A month cell: its background, and a double click that asks for a new event on its day.
class DayCell : public QWidget {
public:
    DayCell(QColor background, std::function<void()> doubleClicked)
        : background_(background), doubleClicked_(std::move(doubleClicked)) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), background_); }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (doubleClicked_) doubleClicked_();
        // Accepting the event keeps the double click from travelling on to the parent widgets.
        event->accept();
    }

private:
    QColor background_;
    std::function<void()> doubleClicked_;
};

// The body of the day and week views: the hour gutter and lines painted, the tiles laid over the day
// columns in their lanes. Tiles are placed on resize, so the columns follow the width.
class DayColumns : public QWidget {
public:
    // day counts from 0 at the left column. lane is the tile's place among lanes that share the
    // column's width, also from 0. lanes divides that width in resizeEvent, so it must be at least
    // 1. box gives the vertical place, which does not depend on the width.
    struct Placed {
        EventTile* tile;
        int day;
        TileBox box;
        int lane, lanes;
    };
    DayColumns(int days, QColor line, QColor muted, QColor side) : days_(days), line_(line), muted_(muted), side_(side) {
        setFixedHeight(static_cast<int>(kDayHeight));
    }
    // Only records the tile and makes it a child of this widget; its geometry is set by the next
    // resizeEvent. Tiles therefore have to be added before the body is shown, since one added
    // later would stay hidden and unplaced until it is shown and the width changes.
    void Add(Placed placed) {
        placed.tile->setParent(this);
        placed_.push_back(placed);
    }
    std::vector<Placed> placed_;
    // A click on an hour of a day column (not on a tile, which takes its own clicks).
    std::function<void(int day, int hour)> hourClicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        const double column = static_cast<double>(width() - kGutter) / days_;
        const QPointF at = event->position();
        // Clicks in the hour gutter are ignored, and so is a widget too narrow to have columns,
        // which also avoids dividing by zero or a negative width below.
        if (event->button() != Qt::LeftButton || !hourClicked || at.x() < kGutter || column <= 0) return;
        // A release can land outside the widget after a press inside it, so both results are
        // clamped. With 7 days, a release beyond the right edge gives day 6, and one below the
        // last hour gives hour 23.
        const int day = std::clamp(static_cast<int>((at.x() - kGutter) / column), 0, days_ - 1);
        const int hour = std::clamp(static_cast<int>(at.y() / kHourHeight), 0, 23);
        hourClicked(day, hour);
    }
    // Recomputes each tile from the current width, in fractions until the final cast so that
    // rounding does not add up across columns. With a 100-pixel column and two lanes, a lane is 50
    // wide; the tile in lane 1 starts 51 pixels into its column and is 48 wide, which leaves a
    // 2-pixel gap between neighbours. The width never drops below 4, so a tile in a crowded column
    // stays visible.
    void resizeEvent(QResizeEvent*) override {
        const double column = static_cast<double>(width() - kGutter) / days_;
        for (const Placed& p : placed_) {
            const double laneWidth = column / p.lanes;
            const double left = kGutter + p.day * column + p.lane * laneWidth + 1;
            p.tile->setGeometry(static_cast<int>(left), static_cast<int>(p.box.Top + 1),
                                std::max(4, static_cast<int>(laneWidth - 2)), static_cast<int>(p.box.Height));
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double column = static_cast<double>(width() - kGutter) / days_;
        p.setFont(Font(12, QFont::Normal));
        for (int h = 0; h < 24; ++h) {
            const int y = static_cast<int>(h * kHourHeight);
            p.setPen(line_);
            p.drawLine(kGutter, y, width(), y);
            p.setPen(muted_);
            // The label is centred in the band of its hour, below the line that starts it, and
            // padded to two digits: hour 7 reads 07:00.
            p.drawText(QRect(0, y, kGutter, static_cast<int>(kHourHeight)), Qt::AlignCenter,
                       QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
        }
        p.setPen(line_);
        for (int d = 0; d <= days_; ++d) {
            const int x = static_cast<int>(kGutter + d * column);
            p.drawLine(x, 0, x, height());
        }
    }

private:
    int days_;
    QColor line_, muted_, side_;
};

}  // namespace

// The theme colours are fetched once here, and paintEvent draws from the stored values.
EventTile::EventTile(const Builders& ui, Shape shape, QColor tint, QString time, QString title, QWidget* parent)
    : QAbstractButton(parent),
      shape_(shape),
      tint_(tint),
      ink_(ui.Paint("Ink")),
      muted_(ui.Paint("Muted")),
      accent_(ui.Paint("Accent")),
      onAccent_(ui.Paint("OnAccent")),
      paper_(ui.Paint("Paper")),
      active_(ui.Paint("Active")),
      time_(std::move(time)),
      title_(std::move(title)) {
    // Agenda tiles sit on plain paper. The others get the calendar's tint at alpha 41 of 255,
    // about 16 percent, so ink stays readable on it.
    background_ = shape == Shape::Agenda ? ui.Paint("Paper") : QColor(tint.red(), tint.green(), tint.blue(), 41);
    setCursor(Qt::PointingHandCursor);
    // Reads the member, because the title parameter has already been moved from at this point.
    setAccessibleName(title_);
    // The width hint is ignored, so a layout may make the tile as narrow as its cell and the text
    // is cut instead. The height stays at the value from sizeHint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setProperty("class", "eventTile");
}

// Switches the check box on or off and marks the tile as picked. An unchanged state returns early,
// so a caller can go over many tiles without repainting them all.
void EventTile::SetPick(bool selecting, bool picked) {
    if (selecting == selecting_ && picked == picked_) return;
    selecting_ = selecting;
    picked_ = picked;
    // The painting reads picked_, not this property, so the two have to be changed together.
    setProperty("class", picked ? "eventTile picked" : "eventTile");
    update();
}

// The heights add up the paddings and lines that paintEvent uses. Tall is 5 + 15 + 3 + 34 + 5 =
// 62: a time line, a gap and two title lines of 17. Agenda comes to 32 and the compact shape to
// 27. Changing a text height in one place means changing it in the other.
QSize EventTile::sizeHint() const {
    switch (shape_) {
        case Shape::Tall: return {120, 5 + 15 + 3 + 2 * 17 + 5};
        case Shape::Agenda: return {240, 7 + 18 + 7};
        default: return {120, 5 + 17 + 5};
    }
}

void EventTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool agenda = shape_ == Shape::Agenda;
    const double radius = agenda ? 2 : 5;
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), radius, radius);
    // The clip lets the background, the 3-pixel tint stripe and the hover shade follow the rounded
    // corners. It is lifted again before the check box and the text are drawn.
    p.setClipPath(box);
    p.fillRect(rect(), picked_ ? active_ : background_);
    p.fillRect(QRect(0, 0, 3, height()), tint_);
    if (isDown() || underMouse()) p.fillRect(rect(), QColor(tint_.red(), tint_.green(), tint_.blue(), 24));
    p.setClipping(false);
    const int padX = agenda ? 12 : 5;
    // A short tile keeps room for its line beside the check box.
    const int padY = selecting_ && height() < 28 ? 1 : agenda ? 7 : 5;
    // The extra 3 on the left keeps the text clear of the tint stripe.
    QRect inner = rect().adjusted(3 + padX, padY, -padX, -padY);
    if (selecting_) {
        // Centred vertically, just right of the stripe. It covers x from 5 to 20, so the text
        // below starts at 24 whatever the shape, and only its left edge moves.
        const QRectF check(3 + 2, (height() - 15) / 2.0, 15, 15);
        p.setPen(picked_ ? Qt::NoPen : QPen(muted_, 1));
        p.setBrush(picked_ ? accent_ : paper_);
        p.drawRoundedRect(check.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        if (picked_) {
            p.setPen(QPen(onAccent_, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            const QPointF o = check.topLeft();
            p.drawPolyline(QPolygonF({o + QPointF(4, 7.8), o + QPointF(6.5, 10.3), o + QPointF(11, 5)}));
        }
        inner.setLeft(static_cast<int>(check.right()) + 4);
    }
    if (shape_ == Shape::Tall) {
        p.setFont(Font(12, QFont::Normal));
        p.setPen(muted_);
        // Tall tiles stack the time above the title. The title starts 18 below the inner top,
        // which is the 15 of the time line plus a gap of 3.
        const QRect timeRect(inner.left(), inner.top(), inner.width(), 15);
        p.drawText(timeRect, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(time_, Qt::ElideRight, inner.width()));
        p.setFont(Font(13, 600));
        p.setPen(ink_);
        const QRect titleRect(inner.left(), inner.top() + 18, inner.width(), std::max(0, inner.height() - 18));
        const QFontMetrics m = p.fontMetrics();
        // Two lines at most, the second cut with an ellipsis.
        QString first = title_, rest;
        if (m.horizontalAdvance(title_) > inner.width()) {
            // Shortens the title one character at a time to the longest start that fits. The
            // search for a blank takes one character more, so a word that ends exactly at the edge
            // is kept: if only "Team" of "Team meeting" fits, cut is 4, the blank at 4 is found,
            // and the lines become "Team" and "meeting".
            int cut = static_cast<int>(title_.size());
            while (cut > 0 && m.horizontalAdvance(title_.left(cut)) > inner.width()) --cut;
            // Broken at a blank; one long word stays on the first line, cut with an ellipsis.
            const int space = static_cast<int>(title_.left(cut + 1).lastIndexOf(' '));
            // Without a blank the index is -1, and a blank at 0 would leave the first line empty;
            // in both cases the whole title stays in first.
            if (space > 0) {
                first = title_.left(space);
                rest = title_.mid(space).trimmed();
            }
        }
        p.drawText(QRect(titleRect.left(), titleRect.top(), titleRect.width(), 17), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(first, Qt::ElideRight, inner.width()));
        // The second line needs 2 * 17 = 34 pixels under the time. A tile of the hinted height of
        // 62 has exactly that: 62 - 10 of padding - 18. Any shorter one shows a single title line.
        if (!rest.isEmpty() && titleRect.height() >= 34)
            p.drawText(QRect(titleRect.left(), titleRect.top() + 17, titleRect.width(), 17),
                       Qt::AlignLeft | Qt::AlignVCenter, m.elidedText(rest, Qt::ElideRight, inner.width()));
        return;
    }
    p.setFont(Font(11, QFont::Normal));
    p.setPen(ink_);
    // Compact and agenda tiles use one line. The time takes the width it needs and the title gets
    // what is left after a gap of 6, at least 0, so a narrow tile loses its title before its time.
    const int timeWidth = p.fontMetrics().horizontalAdvance(time_);
    p.drawText(QRect(inner.left(), inner.top(), timeWidth, inner.height()), Qt::AlignLeft | Qt::AlignVCenter, time_);
    p.setFont(Font(13, 600));
    const int left = inner.left() + timeWidth + 6;
    const int width = std::max(0, inner.right() - left);
    p.drawText(QRect(left, inner.top(), width, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(title_, Qt::ElideRight, width));
}

// ClockText takes minutes since midnight: 09:05 goes in as 9 * 60 + 5 = 545.
QString CalendarBoards::Clock(const DateTime& t) {
    return QString::fromStdString(ClockText(t.Hour() * 60 + t.Minute()));
}

// QLocale numbers the days from 1 for Monday to 7 for Sunday, so index 0 is Monday and a date's
// name is found at dayOfWeek() - 1. Trailing dots are removed, so a short name such as "lun."
// becomes "lun".
std::vector<QString> CalendarBoards::Days(int language) {
    const QLocale locale(QString::fromLatin1(CultureOf(language)));
    std::vector<QString> days;
    for (int d = 1; d <= 7; ++d) {
        QString name = locale.dayName(d, QLocale::ShortFormat);
        while (name.endsWith('.')) name.chop(1);
        days.push_back(name);
    }
    return days;
}

QString CalendarBoards::Format(int language, QDate day, const QString& format) {
    return QLocale(QString::fromLatin1(CultureOf(language))).toString(day, format);
}

// Raises only the first character, as QLocale gives day and month names in lower case in languages
// such as French: "jeudi 4 juin" becomes "Jeudi 4 juin".
QString CalendarBoards::Capitalized(const QString& text) {
    if (text.isEmpty()) return text;
    return QLocale().toUpper(text.left(1)) + text.mid(1);
}

QString CalendarBoards::Heading(int language, int mode, const Range& range, QDate shown) {
    // A mode outside 0 to 3 is pulled to the nearest end, here and in Board alike, so the heading
    // and the board agree on what is shown.
    switch (std::clamp(mode, 0, 3)) {
        case kDay: return Capitalized(Format(language, range.First, "dddd d MMMM yyyy"));
        // Named after the shown date and not range.First, because a month grid can begin with the
        // last days of the month before.
        case kMonth: return Capitalized(Format(language, FirstDay(shown), "MMMM yyyy"));
        default:
            // The year appears once, after the last day.
            return Capitalized(Format(language, range.First, "d MMM") + QStringLiteral(" – ") +
                               Format(language, range.Last(), "d MMM yyyy"));
    }
}

// Builds one tile with its text, tooltip and colour. An entry that is neither all-day nor has a
// start gets an empty time. Only the tall shape has room for the end time; the others show the
// start alone.
EventTile* CalendarBoards::Tile(const Appointment& a, EventTile::Shape shape) const {
    const DavEntry& e = a.Entry;
    QString time;
    if (e.AllDay) time = c_.t("Journée");
    else if (e.Start) {
        time = Clock(*e.Start);
        if (shape == EventTile::Shape::Tall && e.End) time += QStringLiteral(" – ") + Clock(*e.End);
    }
    const QString title = QString::fromStdString(e.Title);
    // The repeat mark goes into the tile's title only; the tooltip is built from the plain title.
    const bool repeats = e.Event && e.Event->Repeats();
    auto* tile = new EventTile(c_.ui, shape, c_.ui.Paint(c_.tint(a.Account)), time,
                               repeats ? QStringLiteral("↻ ") + title : title);
    QString tip = title + " · " + time + " · " + c_.sourceName(a.Account);
    if (!e.Detail.empty()) tip += "\n" + QString::fromStdString(e.Detail);
    tile->setToolTip(tip);
    // No click is connected in the boards themselves, so without bind a tile is drawn but does
    // nothing.
    if (c_.bind) c_.bind(tile, a);
    return tile;
}

QWidget* CalendarBoards::Board(int mode, const Range& range, const std::vector<Appointment>& appointments) const {
    switch (std::clamp(mode, 0, 3)) {
        case kMonth: return MonthBoard(range, appointments);
        case kAgenda: return AgendaBoard(range, appointments);
        default: return TimeBoard(range, appointments);
    }
}

QWidget* CalendarBoards::AgendaBoard(const Range& range, const std::vector<Appointment>& appointments) const {
    const Builders& ui = c_.ui;
    // One list per day of the range, each holding positions in appointments. The same vector must
    // be used unchanged for the lookups below.
    const auto buckets = DayBuckets(appointments, range.First, range.Days);
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(24, 12, 24, 12);
    layout->setSpacing(9);
    bool any = false;
    for (int d = 0; d < range.Days; ++d) {
        const auto& bucket = buckets[static_cast<std::size_t>(d)];
        // Days without entries get no heading; if all of them are empty, a single message takes
        // the place of the list.
        if (bucket.empty()) continue;
        any = true;
        QLabel* heading = ui.Txt(Format(c_.language, range.First.addDays(d), "dddd d MMMM"), false, "Accent", 17);
        heading->setFont(Font(17, 600));
        layout->addWidget(ui.Space(heading, 0, 8));
        for (const std::size_t i : bucket) layout->addWidget(Tile(appointments[i], EventTile::Shape::Agenda));
    }
    if (!any) layout->addWidget(ui.Txt(c_.t("Aucun événement sur cette période."), false, "Muted", 15));
    layout->addStretch(1);
    stack->setObjectName("AgendaBoard");
    return ui.Scroll(stack);
}

QWidget* CalendarBoards::MonthBoard(const Range& range, const std::vector<Appointment>& appointments) const {
    const Builders& ui = c_.ui;
    const auto buckets = DayBuckets(appointments, range.First, range.Days);
    auto* board = new QWidget;
    board->setObjectName("MonthBoard");
    auto* outer = new QVBoxLayout(board);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget;
    auto* headerGrid = new QGridLayout(header);
    headerGrid->setContentsMargins(0, 0, 0, 0);
    // The same spacing of 1 as in the cell grid below, so the names stand over their columns.
    headerGrid->setSpacing(1);
    const auto days = Days(c_.language);
    for (int d = 0; d < 7; ++d) {
        QLabel* name = ui.Txt(days[static_cast<std::size_t>(d)], false, "Muted", 13);
        name->setFont(Font(13, 600));
        name->setContentsMargins(10, 8, 10, 8);
        headerGrid->addWidget(name, 0, d);
        headerGrid->setColumnStretch(d, 1);
    }
    outer->addWidget(header);

    auto* grid = new QWidget;
    // The grid is filled with the line colour and its cells are 1 pixel apart, so the gaps show as
    // the ruled lines. This works because each DayCell paints its whole area.
    grid->setAutoFillBackground(true);
    QPalette palette = grid->palette();
    palette.setColor(QPalette::Window, ui.Paint("Line"));
    grid->setPalette(palette);
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 1, 0, 1);
    cells->setSpacing(1);
    // The range is expected to hold whole weeks starting on a Monday. Cell i goes to row i / 7 and
    // column i % 7, so i = 9 is the Wednesday of the second week, and columns 5 and 6 are the
    // weekend.
    const int weeks = range.Days / 7;
    const QColor paper = ui.Paint("Paper"), side = ui.Paint("Side"), active = ui.Paint("Active");
    const QColor ink = ui.Paint("Ink"), muted = ui.Paint("Muted"), accent = ui.Paint("Accent"),
                 onAccent = ui.Paint("OnAccent");
    for (int i = 0; i < range.Days; ++i) {
        const QDate day = range.First.addDays(i);
        const bool current = day == c_.shown;
        const bool inMonth = day.month() == c_.shown.month();
        const int column = i % 7;
        // The shown date wins over the rest; weekends and days of neighbouring months share the
        // side colour.
        const QColor background = current ? active : (column >= 5 || !inMonth) ? side : paper;
        auto* cell = new DayCell(background, c_.newEvent ? [newEvent = c_.newEvent, day] { newEvent(day); }
                                                        : std::function<void()>{});
        cell->setObjectName(QStringLiteral("MonthCell%1").arg(i));
        cell->setMinimumHeight(kMonthRow);
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(5, 5, 5, 5);
        stack->setSpacing(3);
        auto* number = new DayNumber(day.day(), current, current ? onAccent : inMonth ? ink : muted, accent);
        // The lambda holds its own copies of the callback and the day, so the button does not
        // depend on this CalendarBoards object still existing.
        QObject::connect(number, &QAbstractButton::clicked, number, [showDay = c_.showDay, day] {
            if (showDay) showDay(day);
        });
        stack->addWidget(number, 0, Qt::AlignLeft);
        const auto& bucket = buckets[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < bucket.size() && k < 2; ++k)
            stack->addWidget(Tile(appointments[bucket[k]], EventTile::Shape::Compact));
        // The cell shows two tiles at most and counts the others: five entries give two tiles and
        // "+3". The button leads to the same day view callback as the day number.
        if (bucket.size() > 2) {
            auto* more = new MoreButton(QStringLiteral("+%1").arg(bucket.size() - 2), accent);
            QObject::connect(more, &QAbstractButton::clicked, more, [showDay = c_.showDay, day] {
                if (showDay) showDay(day);
            });
            more->setObjectName("MoreEvents");
            stack->addWidget(more, 0, Qt::AlignLeft);
        }
        // Takes up the spare height, so the number and tiles stay at the top when the row grows.
        stack->addStretch(1);
        cells->addWidget(cell, i / 7, column);
    }
    for (int d = 0; d < 7; ++d) cells->setColumnStretch(d, 1);
    for (int w = 0; w < weeks; ++w) cells->setRowStretch(w, 1);
    QScrollArea* scroll = ui.Scroll(grid);
    outer->addWidget(scroll, 1);
    return board;
}

// Splits each day's entries in two: all-day ones are stacked under the day's name in the fixed
// header, timed ones go to the scrolling hour columns. Header and body are separate widgets, so
// their column edges agree only because both use kGutter and share the remaining width equally.
QWidget* CalendarBoards::TimeBoard(const Range& range, const std::vector<Appointment>& appointments) const {
    const Builders& ui = c_.ui;
    const auto buckets = DayBuckets(appointments, range.First, range.Days);
    auto* board = new QWidget;
    board->setObjectName(range.Days == 1 ? "DayBoard" : "WeekBoard");
    auto* outer = new QVBoxLayout(board);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget;
    auto* headerGrid = new QGridLayout(header);
    const int scrollBar = header->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The right margin reserves the width of the body's scroll bar; without it the header columns
    // would be wider than the day columns beneath them.
    headerGrid->setContentsMargins(0, 4, scrollBar, 6);
    headerGrid->setHorizontalSpacing(0);
    headerGrid->setColumnMinimumWidth(0, kGutter);
    auto* body = new DayColumns(range.Days, ui.Paint("Line"), ui.Paint("Muted"), ui.Paint("Side"));
    const auto names = Days(c_.language);
    body->setObjectName("DayColumns");
    if (c_.newEventAt)
        body->hourClicked = [newEventAt = c_.newEventAt, first = range.First](int day, int hour) {
            // The column index is turned back into a date from the first day of the range, which
            // the lambda holds as a copy.
            newEventAt(first.addDays(day), hour);
        };
    for (int d = 0; d < range.Days; ++d) {
        const QDate day = range.First.addDays(d);
        std::vector<QWidget*> top;
        // A phone's day columns hold the day's initial and number, not its abbreviated name.
        const QString label = ui.phone() ? names[static_cast<std::size_t>(day.dayOfWeek() - 1)].left(1).toUpper() +
                                               " " + QString::number(day.day())
                                         : Format(c_.language, day, "ddd d");
        QAbstractButton* name = ui.Cmd(label, [showDay = c_.showDay, day] {
            if (showDay) showDay(day);
        }, "plain");
        name->setObjectName(QStringLiteral("DayHeader%1").arg(d));
        top.push_back(name);
        // Positions in appointments again. timed, spans and lanes run in parallel: index k means
        // the same entry in all three.
        std::vector<std::size_t> timed;
        for (const std::size_t i : buckets[static_cast<std::size_t>(d)]) {
            if (appointments[i].Entry.AllDay) top.push_back(Tile(appointments[i], EventTile::Shape::Compact));
            else timed.push_back(i);
        }
        QWidget* column = ui.Stack(top, 2);
        column->setContentsMargins(2, 0, 2, 0);
        headerGrid->addWidget(column, 0, d + 1, Qt::AlignTop);
        headerGrid->setColumnStretch(d + 1, 1);

        std::vector<std::pair<double, double>> spans;
        for (const std::size_t i : timed) spans.push_back(DaySpan(appointments[i].Entry, day));
        // Entries that overlap get different lanes. Each pair is the lane and the number of lanes
        // to divide the column by, in the order Placed expects them.
        const auto lanes = EventLanes(spans);
        for (std::size_t k = 0; k < timed.size(); ++k) {
            const auto shape = Tall(spans[k]) ? EventTile::Shape::Tall : EventTile::Shape::Compact;
            body->Add({Tile(appointments[timed[k]], shape), d, TileOf(spans[k]), lanes[k].first, lanes[k].second});
        }
    }
    outer->addWidget(header);
    QScrollArea* scroll = ui.Scroll(body);
    scroll->setObjectName("TimeScroll");
    // Always shown, so the body's width matches the margin kept free in the header.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Scrolled to 07:00 once laid out; the scroll range exists only then.
    QTimer::singleShot(0, scroll, [scroll] { scroll->verticalScrollBar()->setValue(kInitialScroll); });
    outer->addWidget(scroll, 1);
    return board;
}

}  // namespace tarnwick
