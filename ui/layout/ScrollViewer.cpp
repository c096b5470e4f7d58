#include "layout/ScrollViewer.h"

#include <QEvent>

namespace tarnwick {

ScrollViewer::ScrollViewer(QWidget* parent) : QScrollArea(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ScrollViewer::sizeHint() const {
    QSize content = widget() ? widget()->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0);
    return content.boundedTo(maximumSize());
}

QSize ScrollViewer::minimumSizeHint() const { return {0, 0}; }

bool ScrollViewer::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::viewportEvent(event);
}

}  // namespace tarnwick
