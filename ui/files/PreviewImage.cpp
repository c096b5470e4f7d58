/*
 * Paints one image, with Drawn computing its place from the mode and the widget's current size at
 * each paint, so a resize needs no stored scale.
 */
#include "files/PreviewImage.h"

#include <QPainter>
#include <algorithm>

namespace tarnwick {

PreviewImage::PreviewImage(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PreviewImage::SetActual(bool actual) {
    actual_ = actual;
    if (actual) {
        setFixedSize(image_.size());
    } else {
        // setFixedSize set both the minimum and the maximum; both must be lifted, or the widget
        // would keep the image's size.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    update();
}

QRect PreviewImage::Drawn() const {
    if (image_.isNull()) return {};
    if (actual_) return QRect(QPoint(0, 0), image_.size());
    // An image of 2400 x 1600 in a widget of 1200 x 900 gets min(1, 0.5, 0.5625) = 0.5, so 1200 x
    // 800 at (0, 50).
    const double scale = std::min({1.0, static_cast<double>(width()) / image_.width(),
                                   static_cast<double>(height()) / image_.height()});
    const QSize size(std::max(1, static_cast<int>(image_.width() * scale)),
                     std::max(1, static_cast<int>(image_.height() * scale)));
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QSize PreviewImage::sizeHint() const { return actual_ ? image_.size() : QSize(1, 1); }

void PreviewImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(Drawn(), image_);
}

}  // namespace tarnwick
