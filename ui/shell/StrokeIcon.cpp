/*
 * Draws one icon by wrapping its path data in a small SVG document and rendering that into the
 * widget. The document is rebuilt from the stored fields at each paint, so a new colour needs only
 * a repaint.
 */
#include "shell/StrokeIcon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tarnwick {

StrokeIcon::StrokeIcon(QString pathData, QColor color, double thickness, int size, QWidget* parent)
    : QWidget(parent), data_(std::move(pathData)), color_(color), thickness_(thickness), box_(24) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void StrokeIcon::SetColor(QColor color) {
    color_ = color;
    update();
}

// HexRgb drops the alpha, so it goes separately into stroke-opacity. Each arg call fills the
// lowest markers left, so the calls must keep the markers' order.
QByteArray StrokeIcon::Svg(const QString& pathData, QColor color, double thickness, int box) {
    const QString svg = QStringLiteral(
                            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %1 %1'><path d='%2' fill='none' "
                            "stroke='%3' stroke-opacity='%4' stroke-width='%5' stroke-linecap='round' "
                            "stroke-linejoin='round'/></svg>")
                            .arg(box)
                            .arg(pathData.toHtmlEscaped(), color.name(QColor::HexRgb))
                            .arg(color.alphaF())
                            .arg(thickness);
    return svg.toUtf8();
}

void StrokeIcon::paintEvent(QPaintEvent*) {
    QSvgRenderer renderer(Svg(data_, color_, thickness_, box_));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The largest centred square keeps the drawing undistorted: a 30 by 20 widget gives side 20 at
    // x 5, y 0.
    const int side = std::min(width(), height());
    renderer.render(&painter, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

}  // namespace tarnwick
