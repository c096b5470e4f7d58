#include "onboarding/Landscape.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <array>
#include <utility>

namespace tarnwick {
namespace {

constexpr int kWidth = 420;

using Layer = std::pair<const char*, const char*>;  // colour, path data

// Sun, three layers of hills, water, the sun's reflection, three layers of foreground and the plane.
constexpr std::array<Layer, 12> kDesktop{{
    {"#F97316", "M300 302 a74 74 0 1 0 0 148 a74 74 0 1 0 0 -148"},
    {"#4A94F8", "M0 368L62 404 165 322 256 408 316 384 420 416V490H0Z"},
    {"#2563EB", "M0 404L98 383 203 427 297 440 420 367V490H0Z"},
    {"#1E40AF", "M0 420L190 451 250 462 420 421V475H0Z"},
    {"#9BDBFF", "M0 470H420V800H0Z"},
    {"#F97316", "M192 476H404L259 486 361 491 249 501 341 504 285 510 156 500 242 494 125 487 283 482Z"},
    {"#1C3872", "M0 472L260 523 104 573 420 510V800H0Z"},
    {"#172554", "M0 519L158 584 420 546V800H0Z"},
    {"#0F172A", "M0 556L220 673 420 571V800H0Z"},
    {"#FFFFFF", "M79 243L288 165 239 306 164 262 152 302 150 258Z"},
    {"#2563EB", "M150 258L288 165 169 264 152 302Z"},
    {"#1E40AF", "M152 302L169 264 189 276Z"},
}};

// The phone's shorter picture: no separate far foreground.
constexpr std::array<Layer, 10> kPhone{{
    {"#F97316", "M309 122a41 41 0 1 0 0 82a41 41 0 1 0 0 -82"},
    {"#4A94F8", "M0 170L68 199 143 162 205 202 266 166 354 193 420 153V236H0Z"},
    {"#2563EB", "M0 202L85 185 177 211 287 212 420 178V222H0Z"},
    {"#1E40AF", "M0 201L212 222 420 198V232H0Z"},
    {"#9BDBFF", "M0 224H420V270H0Z"},
    {"#F97316", "M220 227H372L271 232 329 235 267 240 195 234 241 231Z"},
    {"#172554", "M0 226L200 254 420 231V270H0Z"},
    {"#FFFFFF", "M97 119L237 67 204 161 154 132 146 158 144 129Z"},
    {"#2563EB", "M144 129L237 67 157 133 146 158Z"},
    {"#1E40AF", "M146 158L157 133 170 141Z"},
}};

int CanvasHeight(bool phone) { return phone ? 270 : 800; }

}  // namespace

Landscape::Landscape(bool phone, bool dark, QWidget* parent)
    : QWidget(parent), phone_(phone), dark_(dark), picture_(std::make_unique<QSvgRenderer>(Document(phone, dark))) {
    setObjectName("WelcomeLandscape");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void Landscape::SetFill(bool fill) {
    fill_ = fill;
    image_ = QImage();
    // Fitted, the picture is as high as its width allows and no higher: no band of background under it.
    setSizePolicy(QSizePolicy::Expanding, fill ? QSizePolicy::Expanding : QSizePolicy::Maximum);
    updateGeometry();
    update();
}

void Landscape::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!fill_ && height() != heightForWidth(width())) updateGeometry();
}

Landscape::~Landscape() = default;

QByteArray Landscape::Document(bool phone, bool dark) {
    const int height = CanvasHeight(phone);
    QByteArray svg = QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"420\" height=\"") +
                     QByteArray::number(height) + "\" viewBox=\"0 0 420 " + QByteArray::number(height) +
                     "\"><defs><linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">" +
                     "<stop offset=\"0\" stop-color=\"" + (dark ? "#0F172A" : "#F8FAFC") + "\"/>" +
                     "<stop offset=\"0.35\" stop-color=\"" + (dark ? "#1D4094" : "#BDEAFF") + "\"/>" +
                     "<stop offset=\"0.58\" stop-color=\"#38BDF8\"/><stop offset=\"1\" stop-color=\"#172554\"/>" +
                     "</linearGradient></defs><rect width=\"420\" height=\"" + QByteArray::number(height) +
                     "\" fill=\"url(#sky)\"/>";
    const auto add = [&svg](const Layer& layer) {
        svg += QByteArrayLiteral("<path fill=\"") + layer.first + "\" d=\"" + layer.second + "\"/>";
    };
    if (phone)
        for (const Layer& layer : kPhone) add(layer);
    else
        for (const Layer& layer : kDesktop) add(layer);
    return svg + "</svg>";
}

QSize Landscape::sizeHint() const {
    if (!fill_ && width() > 0) return {width(), heightForWidth(width())};
    return {kWidth, CanvasHeight(phone_)};
}

int Landscape::heightForWidth(int width) const { return width * CanvasHeight(phone_) / kWidth; }

void Landscape::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels.isEmpty()) return;
    // The layers go into an image first and the rounded clip is applied once: clipping every layer
    // with antialiasing would let the lower, lighter layers show through along the curve.
    if (image_.size() != pixels) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
        QPainter layers(&image_);
        layers.setRenderHint(QPainter::Antialiasing);
        const double height = CanvasHeight(phone_);
        const double sx = pixels.width() / double(kWidth), sy = pixels.height() / height;
        const double scale = fill_ ? std::max(sx, sy) : std::min(sx, sy);
        const QSizeF drawn(kWidth * scale, height * scale);
        picture_->render(&layers, QRectF(QPointF((pixels.width() - drawn.width()) / 2,
                                                 (pixels.height() - drawn.height()) / 2),
                                         drawn));
        image_.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (radius_ <= 0) {
        painter.drawImage(QPointF(0, 0), image_);
        return;
    }
    // Rounded on the left only: the right edge meets the rest of the card.
    const double r = radius_, width = bounds.width(), height = bounds.height();
    QPainterPath shape;
    shape.moveTo(width, 0);
    shape.lineTo(r, 0);
    shape.arcTo(QRectF(0, 0, 2 * r, 2 * r), 90, 90);
    shape.lineTo(0, height - r);
    shape.arcTo(QRectF(0, height - 2 * r, 2 * r, 2 * r), 180, 90);
    shape.lineTo(width, height);
    shape.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(image_));
    painter.drawPath(shape);
    if (!outline_.isValid()) return;
    // The card's hairline goes on round the picture (not along the edge it shares with the content),
    // so the card keeps its outline where the picture's foot has the backdrop's colour.
    const double e = 0.5;  // the middle of the outermost pixels
    QPainterPath edge;
    edge.moveTo(width, e);
    edge.lineTo(r, e);
    edge.arcTo(QRectF(e, e, 2 * r - 1, 2 * r - 1), 90, 90);
    edge.lineTo(e, height - r);
    edge.arcTo(QRectF(e, height - e - (2 * r - 1), 2 * r - 1, 2 * r - 1), 180, 90);
    edge.lineTo(width, height - e);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outline_, 1));
    painter.drawPath(edge);
}

}  // namespace tarnwick
