#include "layout/ImageBox.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {}

void ImageBox::SetSource(const QString& path) {
    if (path == source_) return;
    source_ = path;
    picture_ = QPixmap(path);
    update();
}

void ImageBox::SetFill(bool on) {
    fill_ = on;
    update();
}

void ImageBox::SetCornerRadius(int r) {
    radius_ = r;
    update();
}

void ImageBox::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    QSizeF size = picture_.size();
    size.scale(QSizeF(this->size()), fill_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(width() - size.width(), height() - size.height()) / 2, size);
    if (radius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.setClipPath(clip);
    }
    p.drawPixmap(target, picture_, QRectF(picture_.rect()));
}

}  // namespace tarnwick
