#include "layout/HighlightRuns.h"

#include <QColor>

namespace tarnwick {

std::vector<HighlightRun> HighlightRuns(const QString& text, const QString& term) {
    std::vector<HighlightRun> runs;
    int pos = 0;
    if (!term.isEmpty()) {
        for (int at = text.indexOf(term, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(term, pos, Qt::CaseInsensitive)) {
            if (at > pos) runs.push_back({pos, at - pos, false});
            runs.push_back({at, int(term.size()), true});
            pos = at + int(term.size());
        }
    }
    if (pos < text.size()) runs.push_back({pos, int(text.size()) - pos, false});
    return runs;
}

QList<QTextLayout::FormatRange> HighlightFormats(const QString& text, const QString& term) {
    QList<QTextLayout::FormatRange> formats;
    for (const auto& run : HighlightRuns(text, term)) {
        if (!run.match) continue;
        QTextLayout::FormatRange range;
        range.start = run.start;
        range.length = run.length;
        range.format.setBackground(QColor(0xFF, 0xD7, 0x00));
        range.format.setForeground(Qt::black);
        formats.append(range);
    }
    return formats;
}

}  // namespace tarnwick
