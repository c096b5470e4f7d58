#include "layout/MailMatchText.h"

#include "layout/HighlightRuns.h"

namespace tarnwick {

MailMatchText::MailMatchText(QWidget* parent) : TextBlock(parent) {
    setTextFormat(Qt::PlainText);
}

void MailMatchText::SetValue(const QString& value) {
    if (value == value_) return;
    value_ = value;
    Highlight(this, value_, term_);
}

void MailMatchText::SetTerm(const QString& term) {
    if (term == term_) return;
    term_ = term;
    Highlight(this, value_, term_);
}

int MailMatchText::Highlight(QLabel* block, const QString& text, const QString& term) {
    if (!block) return -1;
    const std::vector<HighlightRun> runs = HighlightRuns(text, term);
    int first = -1;
    QString html;
    for (const HighlightRun& run : runs) {
        // Line breaks stay line breaks; everything else of the text is escaped, so a subject never
        // becomes markup.
        QString piece = text.mid(run.start, run.length).toHtmlEscaped().replace(QLatin1Char('\n'), "<br>");
        if (run.match) {
            if (first < 0) first = run.start;
            html += QStringLiteral("<span style=\"background-color:#FFD700;color:#000000\">") + piece +
                    QStringLiteral("</span>");
        } else {
            html += piece;
        }
    }
    if (first < 0) {
        block->setTextFormat(Qt::PlainText);
        block->setText(text);
        return -1;
    }
    block->setTextFormat(Qt::RichText);
    // Runs of spaces keep their width, as in the plain text.
    block->setText(QStringLiteral("<span style=\"white-space:pre-wrap\">") + html +
                   QStringLiteral("</span>"));
    return first;
}

}  // namespace tarnwick
