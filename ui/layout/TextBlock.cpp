#include "layout/TextBlock.h"

#include <QPainter>
#include <QStyle>

namespace tarnwick {

TextBlock::TextBlock(QWidget* parent) : QLabel(parent) {}

void TextBlock::SetEllipsis(bool on) {
    ellipsis_ = on;
    if (on) setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

QSize TextBlock::minimumSizeHint() const {
    if (!ellipsis_) return QLabel::minimumSizeHint();
    return {0, QLabel::minimumSizeHint().height()};
}

void TextBlock::paintEvent(QPaintEvent* e) {
    if (!ellipsis_ || wordWrap()) return QLabel::paintEvent(e);
    QPainter p(this);
    QRect r = contentsRect();
    QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace tarnwick
