#pragma once
// The runs of a text with every occurrence of a search term marked: ordinal comparison that ignores
// case (no folding of accents, no word bounds), occurrences never overlapping. Marked runs are drawn on
// opaque gold (#FFD700) in black.
#include <QString>
#include <QTextLayout>

#include <vector>

namespace tarnwick {

struct HighlightRun {
    int start = 0;
    int length = 0;
    bool match = false;
};

std::vector<HighlightRun> HighlightRuns(const QString& text, const QString& term);

// Text formats for the marked runs of text, ready for a QTextLayout.
QList<QTextLayout::FormatRange> HighlightFormats(const QString& text, const QString& term);

}  // namespace tarnwick
