/*
 * Builds a read-only text widget from the parts of a mail and lets it report the height its
 * wrapped text needs. FlowText fills the shown document run by run, then seals the block, which
 * takes a separate copy for measuring. From then on the size hints and the resize handler lay out
 * that copy at trial widths, so the shown document's own width is left alone.
 */
#include "reader/FlowView.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "base/Errors.h"

namespace tarnwick {

QString MailFontFamily() { return QStringLiteral("Arial"); }

QColor MailColor(const std::string& text) {
    // QColor alone would also take names such as "red" and forms with alpha digits. The length
    // test comes first, so empty text never reaches text[0].
    const bool hex = (text.size() == 7 || text.size() == 4) && text[0] == '#' &&
                     std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!hex) throw InvalidDataException();
    QColor color(QString::fromStdString(text));
    color.setAlpha(255);
    return color;
}

FlowTextBlock::FlowTextBlock(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The window's styles know nothing of mail text: no frame, no padding, the page's own background.
    setStyleSheet(QStringLiteral("QTextEdit{background:transparent;border:0;padding:0;margin:0}"));
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FlowTextBlock::Seal() {
    // A second call replaces the old copy; on the first this deletes null. The widget is the new
    // copy's parent and frees it.
    delete measure_;
    measure_ = document()->clone(this);
    measure_->setDocumentMargin(0);
    updateGeometry();
}

int FlowTextBlock::IdealWidth() const {
    QTextDocument* doc = measure_ ? measure_ : document();
    // A width of -1 turns wrapping off. It need not be put back, since heightForWidth sets its own
    // width before measuring.
    doc->setTextWidth(-1);
    return static_cast<int>(std::ceil(doc->idealWidth()));
}

int FlowTextBlock::heightForWidth(int width) const {
    QTextDocument* doc = measure_ ? measure_ : document();
    // The floor of 1 keeps a negative width from meaning "no wrapping".
    doc->setTextWidth(std::max(1, width));
    return static_cast<int>(std::ceil(doc->size().height()));
}

QSize FlowTextBlock::sizeHint() const {
    const int width = IdealWidth();
    return {width, heightForWidth(width)};
}

QSize FlowTextBlock::minimumSizeHint() const { return {0, heightForWidth(std::max(1, width()))}; }

void FlowTextBlock::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int needed = heightForWidth(event->size().width());
    // Asking for a new layout only on a mismatch lets the resizing settle once the height fits.
    if (needed != event->size().height()) updateGeometry();
}

FlowTextBlock* FlowText(const FlowMail& flow, const TableMail::Style& style, QWidget* parent) {
    auto* block = new FlowTextBlock(parent);
    QTextDocument* doc = block->document();
    double largest = 0;
    for (const FlowMail::Part& part : flow.Parts) largest = std::max(largest, part.Em);
    // With font size 14, line height 1.5 and a largest factor of 2, this is max(1.5, 2.4) x 14 =
    // 33.6 px.
    const double line = std::max(style.LineHeight, 1.2 * largest) * style.FontSize;

    QTextBlockFormat paragraph;
    paragraph.setLineHeight(line, QTextBlockFormat::FixedHeight);
    paragraph.setAlignment(style.Align == "right" ? Qt::AlignRight : style.Align == "center" ? Qt::AlignHCenter : Qt::AlignLeft);
    const QColor ink = MailColor(style.Color);

    QTextCursor cursor(doc);
    // A new document already holds its first paragraph, which insertBlock never formats.
    cursor.setBlockFormat(paragraph);
    for (const FlowMail::Part& part : flow.Parts) {
        QTextCharFormat run;
        QFont font(MailFontFamily());
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.FontSize * part.Em))));
        font.setWeight(part.Bold || style.Bold ? QFont::Bold : QFont::Normal);
        font.setItalic(part.Italic);
        font.setUnderline(part.Underline);
        run.setFont(font);
        run.setForeground(ink);
        const QString text = QString::fromStdString(part.Text);
        qsizetype at = 0;
        // A line feed starts a new paragraph with the same line height and alignment.
        for (qsizetype feed = text.indexOf(QLatin1Char('\n')); feed >= 0; feed = text.indexOf(QLatin1Char('\n'), at)) {
            cursor.insertText(text.mid(at, feed - at), run);
            cursor.insertBlock(paragraph, run);
            at = feed + 1;
        }
        // The rest after the last feed: "a\n\nb" gives "a", an empty paragraph, then "b" here.
        cursor.insertText(text.mid(at), run);
    }
    // Must come last: the copy would miss text inserted later.
    block->Seal();
    return block;
}

}  // namespace tarnwick
