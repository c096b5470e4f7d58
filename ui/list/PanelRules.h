#pragma once
// The widths at which the main window changes form, and the reader's letter margins for its width. No
// widgets: the panel layout applies them, and tests read them as tables.
#include <QMargins>
#include <algorithm>
#include <cmath>

namespace tarnwick {

struct PanelRules {
    // Below this the window is narrow: one pane at a time, and the rows take their phone form.
    static constexpr int kNarrow = 810;
    // Below this the other pages take their phone form.
    static constexpr int kPhone = 930;
    // From these the side bar stays beside the content: with the reader beside the list; with the
    // message in the list's place while the upcoming events show.
    static constexpr int kFixedSidebar = 1060, kFixedSeparate = 960;
    // The reader's bar is tight below this; its position text needs this much beside the agenda.
    static constexpr int kTightBar = 1150, kPositionBesideAgenda = 1400;
    // Below this the account in view leaves the header.
    static constexpr int kTopAccount = 550;
};

// The letter's margins for a reader of width R.
struct LetterMargins {
    int side = 0, indent = 0, subjectSize = 21;
    QMargins letter, web, tools;

    static LetterMargins For(double readerWidth, bool webVisible) {
        LetterMargins m;
        const double r = readerWidth;
        m.side = r < 480 ? 12 : r < 760 ? 20 : 28;
        m.indent = r >= 480 ? 54 : 0;
        m.subjectSize = r < 480 ? 18 : 21;
        m.letter = QMargins(m.side, 12, m.side, webVisible ? 0 : 10);
        m.tools = QMargins(m.side + m.indent - 6, 0, m.side - 6, 6);
        // A document narrower than 620 plus its margins loses the side margins first, then the indent.
        const int s2 = std::clamp(static_cast<int>(std::floor((r - 620) / 2)), 0, m.side);
        const int t2 = std::clamp(static_cast<int>(r - 620 - 2 * s2), 0, m.indent);
        m.web = QMargins(s2 + t2, 0, s2, 0);
        return m;
    }
};

}  // namespace tarnwick
