#include "layout/TextBlock.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMovie>
#include <QPainter>
#include <QPicture>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <cstdint>

namespace tarnwick {

namespace {

// QTextDocument's golden-ratio width takes the integer root.
int Root(std::uint64_t n) {
    auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return static_cast<int>(r);
}

// Characters a text document reads otherwise than as one paragraph's plain letters (paragraph and
// frame marks, carriage returns, objects; soft hyphens, which it draws otherwise), tabs (measured
// against the document's own device) and right-to-left text (its paragraphs align to the right).
bool PlainLetters(const QString& text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
            case u'\t': case u'\r': case 0x00AD: case 0x2029: case 0xFDD0: case 0xFDD1: case 0xFFFC:
                return false;
            default:
                break;
        }
        switch (c.direction()) {
            case QChar::DirR: case QChar::DirAL: case QChar::DirRLE: case QChar::DirRLO: case QChar::DirRLI:
                return false;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

TextBlock::TextBlock(QWidget* parent) : QLabel(parent) {}

bool TextBlock::Shapes() const {
    if (!wordWrap() || !Keeps() || FixedLines() || minimumWidth() > 0 || buddy()) return false;
    // A plain text QLabel lays out in its text document: only a selectable one has it.
    if (!(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable)))
        return false;
    if (textFormat() != Qt::PlainText && (textFormat() != Qt::AutoText || Qt::mightBeRichText(text()))) return false;
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    if (horizontal != Qt::AlignLeft && horizontal != Qt::Alignment()) return false;
    if (layoutDirection() != Qt::LeftToRight || QGuiApplication::layoutDirection() != Qt::LeftToRight) return false;
    // An empty text may be no text at all to QLabel (never set), which it measures otherwise.
    return !text().isEmpty() && PlainLetters(text());
}

int TextBlock::TextIndent(bool measuring) const {
    // QLabel's indent of a framed text without one: a whole "x" when it measures, half when it draws.
    if (indent() < 0 && frameWidth())
        return fontMetrics().horizontalAdvance(QLatin1Char('x')) / (measuring ? 1 : 2) - margin() * (measuring ? 2 : 1);
    return indent();
}

const TextBlock::Paragraphs& TextBlock::BreakLines(qreal width) const {
    if (!paragraphs_ || paragraphs_->text != text() || paragraphs_->font != font()) {
        auto kept = std::make_unique<Paragraphs>();
        kept->text = text();
        kept->font = font();
        QTextOption option;
        option.setAlignment(alignment());
        option.setWrapMode(QTextOption::WordWrap);
        option.setTextDirection(Qt::LeftToRight);
        for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
            auto layout = std::make_unique<QTextLayout>(paragraph, font());
            layout->setTextOption(option);
            layout->setCacheEnabled(true);
            // Shaped once, on the first lines: later widths only break the lines again.
            layout->beginLayout();
            kept->blocks.push_back(std::move(layout));
        }
        paragraphs_ = std::move(kept);
    }
    Paragraphs& kept = *paragraphs_;
    if (kept.width == width) return kept;
    kept.width = width;
    kept.tops.clear();
    qreal y = 0, widest = 0;
    for (const auto& layout : kept.blocks) {
        kept.tops.push_back(y);
        layout->clearLayout();
        qreal top = 0;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(0, top));
            // The document's line box: its height rounded up, leading included.
            top += std::ceil(line.ascent() + line.descent() + line.leading());
            widest = std::max(widest, line.x() + line.naturalTextWidth());
        }
        y += top;
    }
    kept.height = y;
    kept.widest = widest;
    return kept;
}

QSize TextBlock::ShapedSize(int width) const {
    const QMargins contents = contentsMargins();
    int hextra = 2 * margin(), vextra = 2 * margin();
    const int indented = TextIndent(true);
    if (indented > 0) {
        if (alignment() & (Qt::AlignLeft | Qt::AlignRight)) hextra += indented;
        if (alignment() & (Qt::AlignTop | Qt::AlignBottom)) vextra += indented;
    }
    QSizeF document;
    if (width >= 0) {
        const qreal textWidth = std::max(width - hextra - contents.left() - contents.right(), 0);
        const Paragraphs& p = BreakLines(textWidth);
        document = {std::max(textWidth, p.widest), p.height};
    } else {
        // QTextDocument::adjustSize: 80 x wide, then nearer the golden ratio, then its ideal width.
        const int most = QFontMetrics(font()).horizontalAdvance(QLatin1Char('x')) * 80;
        int w = most;
        const Paragraphs* p = &BreakLines(w);
        QSizeF size(std::max<qreal>(w, p->widest), p->height);
        if (size.width() != 0) {
            w = Root(static_cast<std::uint32_t>(5 * size.height() * size.width() / 3));
            p = &BreakLines(std::min(w, most));
            size = {std::max<qreal>(std::min(w, most), p->widest), p->height};
            if (w * 3 < 5 * size.height()) {
                w = Root(static_cast<std::uint32_t>(2 * size.height() * size.width()));
                p = &BreakLines(std::min(w, most));
            }
        }
        const qreal ideal = p->widest;
        p = &BreakLines(ideal);
        document = {std::max(ideal, p->widest), p->height};
    }
    const QSize box(int(std::ceil(document.width())) + hextra + contents.left() + contents.right(),
                    int(std::ceil(document.height())) + vextra + contents.top() + contents.bottom());
    return box.expandedTo(minimumSize());
}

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
        if (!hint_) hint_ = Shapes() ? ShapedSize(-1) : QLabel::sizeHint();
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
        if (!minimumHint_) {
            if (Shapes()) {
                // QLabel's: the widest word, and the lower of one line a paragraph and its hint.
                QSize least(ShapedSize(0).width(), ShapedSize(QWIDGETSIZE_MAX).height());
                least.setHeight(std::min(least.height(), sizeHint().height()));
                minimumHint_ = least;
            } else {
                minimumHint_ = QLabel::minimumSizeHint();
            }
        }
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
        const int height = Shapes() ? ShapedSize(width).height() : QLabel::heightForWidth(width);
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
    paragraphs_.reset();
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
    if (!ellipsis_ && Shapes() && isEnabled() && !hasFocus() && !hasSelectedText()) {
        // As QLabel draws its document, but only the paragraphs in the exposed rectangle.
        QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        if (const int indented = TextIndent(false); indented > 0) {
            if (alignment() & Qt::AlignLeft) area.setLeft(area.left() + indented);
            if (alignment() & Qt::AlignTop) area.setTop(area.top() + indented);
            if (alignment() & Qt::AlignBottom) area.setBottom(area.bottom() - indented);
        }
        if (area.width() >= 0) {
            const Paragraphs& p = BreakLines(area.width());
            qreal offset = 0;
            if (alignment() & Qt::AlignVCenter) offset = std::max((area.height() - p.height) / 2, qreal(0));
            else if (alignment() & Qt::AlignBottom) offset = std::max(area.height() - p.height, qreal(0));
            const QRect placed = QRectF(area.x(), offset + area.y(), area.width(), area.height()).toAlignedRect();
            QPainter painter(this);
            drawFrame(&painter);
            QStyleOption option;
            option.initFrom(this);
            painter.translate(placed.topLeft());
            painter.setClipRect(QRect(QPoint(0, 0), placed.size()));
            painter.setPen(option.palette.color(foregroundRole()));
            // A glyph may reach out of its line box: a line more on each side.
            const qreal reach = QFontMetricsF(font()).lineSpacing();
            const QRectF exposed = QRectF(e->rect()).translated(-placed.topLeft()).adjusted(0, -reach, 0, reach);
            for (std::size_t i = 0; i < p.blocks.size(); ++i) {
                const qreal top = p.tops[i];
                const qreal bottom = i + 1 < p.tops.size() ? p.tops[i + 1] : p.height;
                if (bottom < exposed.top()) continue;
                if (top > exposed.bottom()) break;
                // A long paragraph draws only its lines in the exposed rectangle (and one more each side).
                p.blocks[i]->draw(&painter, QPointF(0, top), {}, exposed);
            }
            return;
        }
    }
    if (!ellipsis_ || wordWrap()) return QLabel::paintEvent(e);
    QRect r = contentsRect();
    // Rich text (the find's highlights in a name) is drawn as such; cut, it ends with the ellipsis at
    // the last character that leaves room for it, its highlights kept.
    if (textFormat() == Qt::RichText) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(font());
        document.setHtml(text());
        if (document.idealWidth() <= r.width()) return QLabel::paintEvent(e);
        const QString dots(QChar(0x2026));
        const qreal room = r.width() - QFontMetricsF(font()).horizontalAdvance(dots);
        // The character holding the room's end goes, so that everything kept ends within it.
        const QTextLine line = document.firstBlock().layout()->lineAt(0);
        const int at = line.xToCursor(std::max<qreal>(room, 0), QTextLine::CursorOnCharacter);
        QTextCursor cut(&document);
        cut.setPosition(at);
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.insertText(dots);
        QPainter p(this);
        const qreal height = document.size().height();
        qreal top = r.y();
        if (alignment() & Qt::AlignVCenter) top += (r.height() - height) / 2;
        else if (alignment() & Qt::AlignBottom) top += r.height() - height;
        p.setClipRect(r);
        p.translate(r.x(), top);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
        document.documentLayout()->draw(&p, context);
        return;
    }
    QPainter p(this);
    QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace tarnwick
