#include "layout/TextBox.h"

#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace tarnwick {

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {}

QSize TextBox::sizeHint() const {
    QSize base = QLineEdit::sizeHint();
    if (placeholderText().isEmpty()) return base;
    // The line edit's own inner margin (2 on each side) and one pixel for the caret.
    constexpr int innerMargin = 2 * 2 + 1;
    const QMargins text = textMargins(), contents = contentsMargins();
    int width = fontMetrics().horizontalAdvance(placeholderText()) + innerMargin + text.left() + text.right() +
                contents.left() + contents.right();
    QStyleOptionFrame option;
    initStyleOption(&option);
    QSize wanted = style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, base.height()), this);
    return QSize(std::max(base.width(), wanted.width()), base.height());
}

}  // namespace tarnwick
