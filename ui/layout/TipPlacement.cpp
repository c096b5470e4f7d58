#include "layout/TipPlacement.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QToolTip>
#include <QWidget>

namespace tarnwick {

void TipPlacement::Left(QWidget* control, QPoint offset) { control->installEventFilter(new TipPlacement(control, offset)); }

QPoint TipPlacement::LeftOf(const QWidget* control, QSize tip, QPoint offset) {
    QPoint middleLeft = control->mapToGlobal(QPoint(0, control->height() / 2));
    return middleLeft + offset - QPoint(tip.width(), tip.height() / 2);
}

namespace {

// The tip label is the tip's text with a margin of one pixel plus the style's frame on every side.
QSize TipSize(const QWidget* control) {
    const int margin = 1 + control->style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, control);
    return QFontMetrics(QToolTip::font()).size(0, control->toolTip()) + QSize(2 * margin, 2 * margin);
}

// QToolTip puts the tip's corner 2 right of and 16 below the point it is given.
void ShowAt(QWidget* control, QPoint corner) { QToolTip::showText(corner - QPoint(2, 16), control->toolTip(), control); }

}  // namespace

void TipPlacement::InstallWindowRule() {
    static TipPlacement* const rule = [] {
        auto* filter = new TipPlacement(QCoreApplication::instance(), {}, true);
        QCoreApplication::instance()->installEventFilter(filter);
        return filter;
    }();
    (void)rule;
}

QPoint TipPlacement::ByWindow(QRect control, QRect window, QSize tip) {
    const QPoint centre = control.center();
    const bool lower = 2 * (centre.y() - window.top()) > window.height();
    const bool left = 2 * (centre.x() - window.left()) <= window.width();
    const int x = left ? control.left() : control.left() + control.width() - tip.width();
    const int y = lower ? control.top() - tip.height() - 5 : control.top() + control.height() + 5;
    return {x, y};
}

bool TipPlacement::PlaceByWindow(QWidget* control) {
    if (control->objectName() == QLatin1String("Star")) return false;
    const QWidget* window = control->window();
    const QRect area(control->mapToGlobal(QPoint(0, 0)), control->size());
    const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
    ShowAt(control, ByWindow(area, frame, TipSize(control)));
    return true;
}

bool TipPlacement::eventFilter(QObject* watched, QEvent* event) {
    auto* control = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::ToolTip || !control || control->toolTip().isEmpty()) return false;
    if (windowRule_) return PlaceByWindow(control);
    ShowAt(control, LeftOf(control, TipSize(control), offset_));
    return true;
}

}  // namespace tarnwick
