#pragma once
// A text block that shows `Value` with every occurrence of `Term` highlighted: the message rows bind
// sender, subject and preview to the window's search term, and the reader applies `Highlight` to its own
// labels. It is styled like any text block. The occurrences follow HighlightRuns (ordinal, letter case
// ignored, no accent folding, never overlapping) and are drawn on opaque gold in black; the text around
// them keeps the block's own colours.
#include <QLabel>
#include <QString>

#include "layout/TextBlock.h"

namespace tarnwick {

class MailMatchText : public TextBlock {
    Q_OBJECT
    Q_PROPERTY(QString Value READ Value WRITE SetValue)
    Q_PROPERTY(QString Term READ Term WRITE SetTerm)
  public:
    explicit MailMatchText(QWidget* parent = nullptr);

    const QString& Value() const { return value_; }
    void SetValue(const QString& value);
    const QString& Term() const { return term_; }
    void SetTerm(const QString& term);

    // Fills block with text, the occurrences of term highlighted; returns the index of the first
    // occurrence, or -1 when there is none or the term is empty (the block then shows the plain text).
    // The text is never read as markup.
    static int Highlight(QLabel* block, const QString& text, const QString& term);

  private:
    QString value_, term_;
};

}  // namespace tarnwick
