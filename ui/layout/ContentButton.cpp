#include "layout/ContentButton.h"

#include <QChildEvent>
#include <QGridLayout>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace tarnwick {

ContentButton::ContentButton(QWidget* parent) : QPushButton(parent) {}

QSize ContentButton::EmptySize() const {
    // A button with nothing in it is as large as its padding and border, not as a word of text.
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), this).expandedTo(minimumSize());
}

QSize ContentButton::sizeHint() const {
    if (!layout()) return text().isEmpty() && icon().isNull() ? EmptySize() : QPushButton::sizeHint();
    return layout()->totalSizeHint().expandedTo(minimumSize());
}

QSize ContentButton::minimumSizeHint() const {
    if (!layout()) return text().isEmpty() && icon().isNull() ? EmptySize() : QPushButton::minimumSizeHint();
    return layout()->totalMinimumSize();
}

void ContentButton::SetTemplateContent(QWidget* content) {
    templated_ = content;
    if (!layout()) {
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
    }
    layout()->addWidget(content);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    updateGeometry();
    update();
}

void ContentButton::paintEvent(QPaintEvent* e) {
    if (!templated_ && !menu()) return QPushButton::paintEvent(e);
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // A button with a menu (the image chevron) draws its own arrow in its content: none of the style's.
    option.features &= ~QStyleOptionButton::HasMenu;
    if (templated_) {
        option.text.clear();
        option.icon = QIcon();
    }
    p.drawControl(QStyle::CE_PushButton, option);
}

void ContentButton::childEvent(QChildEvent* e) {
    if (e->type() == QEvent::ChildPolished)
        if (auto* w = qobject_cast<QWidget*>(e->child())) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPushButton::childEvent(e);
}

}  // namespace tarnwick
