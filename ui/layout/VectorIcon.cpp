#include "layout/VectorIcon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tarnwick {
namespace {

QString Svg(const QColor& c) {
    return c.alpha() == 0 ? QStringLiteral("none") : c.name(QColor::HexRgb);
}

}  // namespace

VectorIcon::VectorIcon(QWidget* parent) : QWidget(parent), renderer_(new QSvgRenderer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

VectorIcon::~VectorIcon() = default;

VectorIcon* VectorIcon::Stroked(const QString& pathData, const QColor& stroke, double width, int size,
                                QWidget* parent) {
    auto* icon = new VectorIcon(parent);
    icon->SetRoundEnds(true);
    icon->SetStroke(stroke);
    icon->SetStrokeWidth(width);
    icon->SetGeometry(pathData);
    icon->setFixedSize(size, size);
    return icon;
}

void VectorIcon::SetGeometry(const QString& pathData) {
    geometry_ = pathData;
    Rebuild();
    updateGeometry();
}

void VectorIcon::SetCanvas(int size) {
    canvas_ = size;
    Rebuild();
    updateGeometry();
}

void VectorIcon::SetRotation(int degrees) {
    rotation_ = degrees;
    update();
}

void VectorIcon::SetStroke(const QColor& c) {
    if (c == stroke_) return;
    stroke_ = c;
    Rebuild();
}

void VectorIcon::SetFill(const QColor& c) {
    if (c == fill_) return;
    fill_ = c;
    Rebuild();
}

void VectorIcon::SetRoundEnds(bool round) {
    if (round == roundEnds_) return;
    roundEnds_ = round;
    Rebuild();
}

void VectorIcon::SetStrokeWidth(double w) {
    if (w == strokeWidth_) return;
    strokeWidth_ = w;
    Rebuild();
}

QRectF VectorIcon::Bounds() const {
    if (canvas_ > 0) return QRectF(0, 0, canvas_, canvas_);
    // A bare path takes the room of its own drawing from the origin, as the markup's paths do.
    QRectF b = renderer_->boundsOnElement(QStringLiteral("p"));
    double half = strokeWidth_ / 2;
    return QRectF(0, 0, b.right() + half, b.bottom() + half);
}

void VectorIcon::Rebuild() {
    QString doc = QStringLiteral(
                      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %1 %1'>"
                      "<path id='p' d='%2' fill='%3' fill-opacity='%4' stroke='%5' stroke-opacity='%6' "
                      "stroke-width='%7'%8/></svg>")
                      .arg(canvas_ > 0 ? canvas_ : 1000)
                      .arg(geometry_.toHtmlEscaped(), Svg(fill_))
                      .arg(fill_.alphaF())
                      .arg(strokeWidth_ > 0 ? Svg(stroke_) : QStringLiteral("none"))
                      .arg(stroke_.alphaF())
                      .arg(strokeWidth_)
                      .arg(roundEnds_ ? QStringLiteral(" stroke-linecap='round' stroke-linejoin='round'") : QString());
    renderer_->load(doc.toUtf8());
    if (canvas_ <= 0) renderer_->setViewBox(Bounds());
    update();
}

QSize VectorIcon::sizeHint() const {
    QRectF b = Bounds();
    return QSize(qCeil(b.width()), qCeil(b.height()));
}

void VectorIcon::paintEvent(QPaintEvent*) {
    if (geometry_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF box = rect();
    QRectF b = Bounds();
    double scale = std::min(box.width() / b.width(), box.height() / b.height());
    QSizeF size(b.width() * scale, b.height() * scale);
    QRectF target(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
    if (rotation_) {
        p.translate(box.center());
        p.rotate(rotation_);
        p.translate(-box.center());
    }
    renderer_->render(&p, target);
}

}  // namespace tarnwick
