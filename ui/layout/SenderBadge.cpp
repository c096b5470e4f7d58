#include "layout/SenderBadge.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

SenderBadge::SenderBadge(QWidget* parent) : QLabel(parent) { setAlignment(Qt::AlignCenter); }

void SenderBadge::SetBackground(const QColor& c) {
    background_ = c;
    update();
}

void SenderBadge::SetInk(const QColor& c) {
    ink_ = c;
    update();
}

void SenderBadge::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void SenderBadge::Paint(QPainter& p, const QRectF& r, const QColor& background, const QColor& ink,
                        const QString& initials, const QFont& font, const QPixmap& picture) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath disc;
    disc.addEllipse(r);
    if (!picture.isNull()) {
        p.setClipPath(disc);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(r, picture, QRectF(picture.rect()));
    } else {
        p.fillPath(disc, background);
        QFont f = font;
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter, initials);
    }
    p.restore();
}

void SenderBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Paint(p, QRectF(rect()), background_, ink_, text(), font(), picture_);
}

}  // namespace tarnwick
