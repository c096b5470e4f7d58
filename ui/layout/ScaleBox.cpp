#include "layout/ScaleBox.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QPainter>

namespace tarnwick {
namespace {

// Draws the child scaled about its top-left corner.
class ScaleEffect : public QGraphicsEffect {
public:
    explicit ScaleEffect(QObject* parent) : QGraphicsEffect(parent) {}
    void SetScale(double s) {
        if (s == scale_) return;
        scale_ = s;
        updateBoundingRect();
        update();
    }
    QRectF boundingRectFor(const QRectF& r) const override {
        return QRectF(r.topLeft() * scale_, r.size() * scale_);
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->scale(scale_, scale_);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double scale_ = 1;
};

}  // namespace

ScaleBox::ScaleBox(QWidget* parent) : QWidget(parent) {}

void ScaleBox::SetShrinkOnly(bool on) {
    shrinkOnly_ = on;
    Arrange();
}

void ScaleBox::SetLeftAligned(bool on) {
    left_ = on;
    Arrange();
}

QWidget* ScaleBox::Child() const {
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) return w;
    return nullptr;
}

double ScaleBox::Scale() const {
    QWidget* child = Child();
    if (!child) return 1;
    QSize natural = child->sizeHint().expandedTo(QSize(1, 1));
    double s = std::min(double(width()) / natural.width(), double(height()) / natural.height());
    if (shrinkOnly_) s = std::min(s, 1.0);
    return s > 0 ? s : 1;
}

QSize ScaleBox::sizeHint() const {
    QWidget* child = Child();
    return child ? child->sizeHint() : QSize();
}

void ScaleBox::Arrange() {
    QWidget* child = Child();
    if (!child) return;
    double s = Scale();
    QSize natural = child->sizeHint();
    int x = left_ ? 0 : int((width() - natural.width() * s) / 2);
    int y = int((height() - natural.height() * s) / 2);
    child->setGeometry(QRect(QPoint(x, y), natural));
    auto* effect = dynamic_cast<ScaleEffect*>(child->graphicsEffect());
    if (s == 1) {
        if (effect) child->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new ScaleEffect(child);
        child->setGraphicsEffect(effect);
    }
    effect->SetScale(s);
}

void ScaleBox::resizeEvent(QResizeEvent*) { Arrange(); }

bool ScaleBox::event(QEvent* e) {
    if (e->type() == QEvent::ChildPolished || e->type() == QEvent::LayoutRequest) {
        if (QWidget* child = Child()) child->installEventFilter(this);
        updateGeometry();
        Arrange();
    }
    return QWidget::event(e);
}

bool ScaleBox::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::LayoutRequest && o == Child()) {
        updateGeometry();
        Arrange();
    }
    return QWidget::eventFilter(o, e);
}

}  // namespace tarnwick
