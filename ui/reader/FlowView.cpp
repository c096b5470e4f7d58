#include "reader/FlowView.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "base/Errors.h"
#include "layout/HighlightRuns.h"

namespace tarnwick {

QString MailFontFamily() { return QStringLiteral("Arial"); }

QColor MailColor(const std::string& text) {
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
    delete measure_;
    measure_ = document()->clone(this);
    measure_->setDocumentMargin(0);
    updateGeometry();
}

int FlowTextBlock::IdealWidth() const {
    QTextDocument* doc = measure_ ? measure_ : document();
    doc->setTextWidth(-1);
    return static_cast<int>(std::ceil(doc->idealWidth()));
}

int FlowTextBlock::heightForWidth(int width) const {
    QTextDocument* doc = measure_ ? measure_ : document();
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
    if (needed != event->size().height()) updateGeometry();
    if (resized_) resized_();
}

FlowTextBlock* FlowText(const FlowMail& flow, const TableMail::Style& style, NativeMatches* matches, QWidget* parent) {
    auto* block = new FlowTextBlock(parent);
    QTextDocument* doc = block->document();
    double largest = 0;
    for (const FlowMail::Part& part : flow.Parts) largest = std::max(largest, part.Em);
    const double line = std::max(style.LineHeight, 1.2 * largest) * style.FontSize;

    QTextBlockFormat paragraph;
    paragraph.setLineHeight(line, QTextBlockFormat::FixedHeight);
    paragraph.setAlignment(style.Align == "right" ? Qt::AlignRight : style.Align == "center" ? Qt::AlignHCenter : Qt::AlignLeft);
    const QColor ink = MailColor(style.Color);

    QTextCursor cursor(doc);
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
        cursor.insertText(text.mid(at), run);
    }
    if (matches) {
        // Each line feed is one paragraph break of the document, so offsets in the joined text are
        // positions in it.
        QString joined;
        for (const FlowMail::Part& part : flow.Parts) joined += QString::fromStdString(part.Text);
        matches->Highlight(block, joined);
    }
    block->Seal();
    return block;
}

namespace {

void StyleBadge(QLabel* badge, bool active) {
    badge->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border-radius:8px;padding:0 2px;"
                                        "font-size:10px;font-weight:600}")
                             .arg(QLatin1String(active ? "#191970" : "#F0E68C"), QLatin1String(active ? "white" : "black")));
    badge->adjustSize();
}

}  // namespace

NativeMatches::~NativeMatches() {
    // A block may outlive its matches until the view is swapped: it no longer places their badges.
    for (const Hit& hit : hits_)
        if (hit.Text) hit.Text->OnResize({});
}

void NativeMatches::Highlight(FlowTextBlock* block, const QString& text) {
    if (capped_ || term_.isEmpty()) return;
    const std::size_t first = hits_.size();
    for (const HighlightRun& run : HighlightRuns(text, term_)) {
        if (!run.match) continue;
        if (hits_.size() >= static_cast<std::size_t>(kCap)) {
            capped_ = true;
            return;
        }
        auto* badge = new QLabel(block->viewport());
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->setAlignment(Qt::AlignCenter);
        badge->setMinimumWidth(10);
        StyleBadge(badge, false);
        badge->show();
        hits_.push_back(Hit{block, badge, run.start, run.length});
    }
    const std::size_t end = hits_.size();
    if (end == first) return;
    // Room for the badges: Qt draws a line's text at the top of its height, so the extra height below
    // each line holds the badges of the next one, and a margin above the first line holds its own.
    QTextDocument* doc = block->document();
    for (QTextBlock part = doc->begin(); part.isValid(); part = part.next()) {
        QTextBlockFormat format = part.blockFormat();
        format.setLineHeight(format.lineHeight() + 14, QTextBlockFormat::FixedHeight);
        QTextCursor(part).setBlockFormat(format);
    }
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setTopMargin(14);
    doc->rootFrame()->setFrameFormat(frame);
    for (std::size_t i = first; i < end; ++i) Select(i, false);
    block->OnResize([this, first, end] { Position(first, end); });
}

void NativeMatches::Select(std::size_t index, bool active) {
    const Hit& hit = hits_[index];
    if (hit.Badge) StyleBadge(hit.Badge, active);
    FlowTextBlock* block = hit.Text;
    if (!block) return;
    // The block's occurrences, drawn black on the match colour, this one as asked.
    QList<QTextEdit::ExtraSelection> marks;
    for (std::size_t i = 0; i < hits_.size(); ++i) {
        if (hits_[i].Text != block) continue;
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(block->document());
        mark.cursor.setPosition(hits_[i].Offset);
        mark.cursor.setPosition(hits_[i].Offset + hits_[i].Length, QTextCursor::KeepAnchor);
        const bool strong = i == index ? active : static_cast<int>(i) == active_;
        mark.format.setBackground(QColor(QLatin1String(strong ? "#FFD700" : "#F0E68C")));
        mark.format.setForeground(Qt::black);
        marks.append(mark);
    }
    block->setExtraSelections(marks);
}

void NativeMatches::Position(std::size_t from, std::size_t to) {
    int previousX = 0, previousWidth = 0, previousY = 0;
    QWidget* previousBlock = nullptr;
    for (std::size_t i = from; i < to && i < hits_.size(); ++i) {
        const Hit& hit = hits_[i];
        if (!hit.Text || !hit.Badge) continue;
        QTextCursor at(hit.Text->document());
        at.setPosition(hit.Offset);
        const QRect box = hit.Text->cursorRect(at);
        int x = box.x();
        if (previousBlock == hit.Text && box.y() == previousY) x = std::max(x, previousX + previousWidth + 1);
        x = std::clamp(x, 0, std::max(0, hit.Text->width() - hit.Badge->width()));
        hit.Badge->move(x, std::max(0, box.y() - hit.Badge->height() + 2));
        previousBlock = hit.Text;
        previousX = x;
        previousWidth = hit.Badge->width();
        previousY = box.y();
    }
}

void NativeMatches::Number(int first) {
    active_ = -1;
    for (std::size_t i = 0; i < hits_.size(); ++i) {
        if (hits_[i].Badge) hits_[i].Badge->setText(QString::number(first + static_cast<int>(i) + 1));
        Select(i, false);
    }
    Position(0, hits_.size());
}

void NativeMatches::Activate(int index) {
    if (active_ >= 0 && active_ < static_cast<int>(hits_.size())) {
        const auto previous = static_cast<std::size_t>(active_);
        active_ = -1;
        Select(previous, false);
    }
    active_ = index >= 0 && index < static_cast<int>(hits_.size()) ? index : -1;
    if (active_ >= 0) Select(static_cast<std::size_t>(active_), true);
}

void NativeMatches::Reveal(int index, QScrollArea* scroller) const {
    if (!scroller) return;
    if (index < 0 || index >= static_cast<int>(hits_.size())) {
        scroller->verticalScrollBar()->setValue(0);
        scroller->horizontalScrollBar()->setValue(0);
        return;
    }
    const Hit& hit = hits_[static_cast<std::size_t>(index)];
    QWidget* page = scroller->widget();
    if (!hit.Text || !page || !page->isAncestorOf(hit.Text)) return;
    QTextCursor at(hit.Text->document());
    at.setPosition(hit.Offset);
    const int y = hit.Text->viewport()->mapTo(page, QPoint(0, hit.Text->cursorRect(at).y())).y();
    scroller->verticalScrollBar()->setValue(std::max(0, y - scroller->viewport()->height() / 3));
    scroller->horizontalScrollBar()->setValue(0);
}

}  // namespace tarnwick
