#include "layout/TipPlacement.h"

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

bool TipPlacement::eventFilter(QObject* watched, QEvent* event) {
    auto* control = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::ToolTip || !control || control->toolTip().isEmpty()) return false;
    // The tip label is the tip's text with a margin of one pixel plus the style's frame on every side.
    int margin = 1 + control->style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, control);
    QSize tip = QFontMetrics(QToolTip::font()).size(0, control->toolTip()) + QSize(2 * margin, 2 * margin);
    // QToolTip puts the tip's corner 2 right of and 16 below the point it is given.
    QToolTip::showText(LeftOf(control, tip, offset_) - QPoint(2, 16), control->toolTip(), control);
    return true;
}

}  // namespace tarnwick
