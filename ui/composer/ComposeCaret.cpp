#include "composer/ComposeCaret.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>

namespace tarnwick {

ComposeCaret::ComposeCaret(QPlainTextEdit* box) : QWidget(box->viewport()), box_(box) {
    setObjectName("ComposeCaret");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    box_->setCursorWidth(0);
    setGeometry(box_->viewport()->rect());
    box_->viewport()->installEventFilter(this);
    box_->installEventFilter(this);
    // A flash time of 0 means a caret that does not blink.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    blink_.setInterval(std::max(flash / 2, 1));
    connect(&blink_, &QTimer::timeout, this, [this] {
        on_ = !on_;
        Refresh();
    });
    connect(box_, &QPlainTextEdit::cursorPositionChanged, this, [this] { Restart(); });
    connect(box_, &QPlainTextEdit::textChanged, this, [this] { Restart(); });
    // Scrolling moves the viewport's children with its pixels: the layer goes back over the viewport.
    connect(box_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        move(0, 0);
        Refresh();
    });
    show();
    raise();
}

bool ComposeCaret::Shown() const { return on_ && box_->hasFocus() && !box_->isReadOnly(); }

void ComposeCaret::Restart() {
    on_ = true;
    if (box_->hasFocus() && QGuiApplication::styleHints()->cursorFlashTime() > 0)
        blink_.start();
    else
        blink_.stop();
    Refresh();
}

void ComposeCaret::Refresh() {
    // The old place and the new one.
    update(drawn_.adjusted(-1, 0, 1, 0));
    const QRect at = box_->cursorRect();
    drawn_ = QRect(at.left(), at.top(), 1, at.height());
    update(drawn_.adjusted(-1, 0, 1, 0));
}

bool ComposeCaret::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_->viewport() && event->type() == QEvent::Resize) {
        setGeometry(box_->viewport()->rect());
        raise();
    } else if (watched == box_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // After the box has taken or lost the focus itself.
        QMetaObject::invokeMethod(this, [this] { Restart(); }, Qt::QueuedConnection);
    }
    return false;
}

void ComposeCaret::paintEvent(QPaintEvent*) {
    if (!Shown()) return;
    const QRect at = box_->cursorRect();
    drawn_ = QRect(at.left(), at.top(), 1, at.height());
    QPainter painter(this);
    painter.fillRect(drawn_, QColor::fromRgba(kInk));
}

}  // namespace tarnwick
