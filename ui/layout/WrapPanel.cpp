#include "layout/WrapPanel.h"

#include <QChildEvent>
#include <QEvent>
#include <QWidget>

namespace tarnwick {

WrapLayout::WrapLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

WrapLayout::~WrapLayout() {
    while (!items_.isEmpty()) delete items_.takeFirst();
}

void WrapLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* WrapLayout::takeAt(int i) { return i >= 0 && i < count() ? items_.takeAt(i) : nullptr; }

QSize WrapLayout::minimumSize() const {
    QSize s;
    for (auto* item : items_) s = s.expandedTo(item->minimumSize());
    auto m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const {
    int w = 0, h = 0;
    for (auto* item : items_) {
        if (item->isEmpty()) continue;
        w += item->sizeHint().width();
        h = std::max(h, item->sizeHint().height());
    }
    auto m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void WrapLayout::setGeometry(const QRect& r) {
    QLayout::setGeometry(r);
    Arrange(r, true);
}

int WrapLayout::Arrange(const QRect& r, bool apply) const {
    auto m = contentsMargins();
    QRect area = r.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x(), y = area.y(), line = 0;
    for (auto* item : items_) {
        if (item->isEmpty()) continue;
        QSize s = item->sizeHint();
        s.setWidth(std::min(s.width(), std::max(area.width(), 1)));
        if (x > area.x() && x + s.width() > area.right() + 1) {
            x = area.x();
            y += line;
            line = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), s));
        x += s.width();
        line = std::max(line, s.height());
    }
    return y + line - r.y() + m.bottom();
}

WrapPanel::WrapPanel(QWidget* parent) : QWidget(parent) { new WrapLayout(this); }

void WrapPanel::AdoptChildren() {
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && layout()->indexOf(w) < 0) layout()->addWidget(w);
}

bool WrapPanel::event(QEvent* e) {
    if (e->type() == QEvent::ChildPolished || e->type() == QEvent::Polish) AdoptChildren();
    return QWidget::event(e);
}

}  // namespace tarnwick
