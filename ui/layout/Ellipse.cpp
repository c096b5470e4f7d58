#include "layout/Ellipse.h"

#include <QPainter>

namespace tarnwick {

Ellipse::Ellipse(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

void Ellipse::SetFill(const QColor& c) {
    fill_ = c;
    update();
}

void Ellipse::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawEllipse(QRectF(rect()));
}

}  // namespace tarnwick
