#include "layout/TextBlock.h"

#include <QMovie>
#include <QPainter>
#include <QPicture>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace tarnwick {

TextBlock::TextBlock(QWidget* parent) : QLabel(parent) {}

void TextBlock::SetEllipsis(bool on) {
    ellipsis_ = on;
    if (on) setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateGeometry();
    update();
}

void TextBlock::SetLineHeight(double height) {
    if (lineHeight_ == height) return;
    lineHeight_ = height;
    updateGeometry();
    update();
}

bool TextBlock::FixedLines() const {
    // Selectable and rich texts keep the label's own drawing, which knows their selection and markup.
    return lineHeight_ > 0 && !(textInteractionFlags() & Qt::TextSelectableByMouse) && !Qt::mightBeRichText(text());
}

QList<std::pair<QString, qreal>> TextBlock::Lines(qreal width) const {
    QList<std::pair<QString, qreal>> lines;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(wordWrap() && width >= 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(wordWrap() && width >= 0 ? width : 1e6);
            lines.append({paragraph.mid(line.textStart(), line.textLength()), line.naturalTextWidth()});
        }
        layout.endLayout();
        if (paragraph.isEmpty()) lines.append({QString(), 0});
    }
    return lines;
}

TextBlock::Shape TextBlock::CurrentShape() const {
    return Shape{text(), textFormat(), font(), alignment(), wordWrap(), margin(), indent(), frameWidth(),
                 maximumWidth(), textInteractionFlags(), contentsMargins(), sizePolicy()};
}

bool TextBlock::Keeps() const { return wordWrap() && pixmap().isNull() && picture().isNull() && !movie(); }

void TextBlock::CheckShape() const {
    // The style sheet may set the font and the margins first.
    ensurePolished();
    Shape now = CurrentShape();
    if (now == shape_) return;
    shape_ = std::move(now);
    hint_.reset();
    minimumHint_.reset();
    heights_.clear();
}

QSize TextBlock::sizeHint() const {
    if (!FixedLines()) {
        // Only a wrapped text is worth keeping: the others are measured on one line.
        if (!Keeps()) return QLabel::sizeHint();
        CheckShape();
        if (!hint_) hint_ = QLabel::sizeHint();
        return *hint_;
    }
    qreal widest = 0;
    auto lines = Lines(-1);
    for (const auto& [text, width] : lines) widest = std::max(widest, width);
    const QMargins m = contentsMargins();
    return {int(std::ceil(widest)) + m.left() + m.right(), int(std::ceil(lines.size() * lineHeight_)) + m.top() + m.bottom()};
}

QSize TextBlock::minimumSizeHint() const {
    if (FixedLines()) return {ellipsis_ ? 0 : sizeHint().width(), sizeHint().height()};
    QSize label;
    if (Keeps()) {
        CheckShape();
        if (!minimumHint_) minimumHint_ = QLabel::minimumSizeHint();
        label = *minimumHint_;
    } else {
        label = QLabel::minimumSizeHint();
    }
    if (!ellipsis_) return label;
    return {0, label.height()};
}

int TextBlock::heightForWidth(int width) const {
    if (!FixedLines()) {
        if (!Keeps()) return QLabel::heightForWidth(width);
        CheckShape();
        for (const auto& [known, height] : heights_)
            if (known == width) return height;
        const int height = QLabel::heightForWidth(width);
        // A few widths: the layouts ask the same one or two again and again.
        if (heights_.size() >= 4) heights_.erase(heights_.begin());
        heights_.emplace_back(width, height);
        return height;
    }
    const QMargins m = contentsMargins();
    return int(std::ceil(Lines(width - m.left() - m.right()).size() * lineHeight_)) + m.top() + m.bottom();
}

void TextBlock::changeEvent(QEvent* e) {
    // A new screen, style or language may measure the same text otherwise.
    hint_.reset();
    minimumHint_.reset();
    heights_.clear();
    QLabel::changeEvent(e);
}

void TextBlock::paintEvent(QPaintEvent* e) {
    if (FixedLines()) {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        const QRect r = contentsRect();
        auto lines = Lines(r.width());
        const QFontMetricsF metrics(font());
        qreal total = lines.size() * lineHeight_;
        qreal top = r.top();
        if (alignment() & Qt::AlignVCenter) top += (r.height() - total) / 2;
        else if (alignment() & Qt::AlignBottom) top += r.height() - total;
        // Each line box is lineHeight high with the glyphs centred in it.
        qreal baseline = (lineHeight_ - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto& [text, width] = lines[i];
            qreal x = r.left();
            if (alignment() & Qt::AlignHCenter) x += (r.width() - width) / 2;
            else if (alignment() & Qt::AlignRight) x += r.width() - width;
            p.drawText(QPointF(x, top + i * lineHeight_ + baseline), text);
        }
        return;
    }
    if (!ellipsis_ || wordWrap()) return QLabel::paintEvent(e);
    QPainter p(this);
    QRect r = contentsRect();
    QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace tarnwick
