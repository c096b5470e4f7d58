#pragma once
// The widths of the window's three resizable columns (side bar, message list, agenda) and the text of
// their file "column-widths.txt". No widgets: the window hands in what it knows of its layout.
//
// A column follows the window width within fixed bounds unless the user dragged it; a dragged width is
// kept here (0 = not set) and is clamped again on every read, so a width stored on a larger screen,
// or written by hand, can never push another column out of the window.
#include <array>
#include <string>
#include <string_view>

namespace tarnwick {

// What the widths depend on, as the window sees it at the moment of asking.
struct ColumnLayoutState {
    double Width = 0;             // the window's current width
    int Page = 11;                // the router's page
    bool FixedSidebar = false;    // the side bar sits beside the content
    bool SeparateReader = false;  // the message takes the list's place
    bool UpcomingShown = false;   // the upcoming-events pane is open
    bool AgendaVisible = false;   // the agenda panel shows
};

class ColumnWidths {
public:
    static constexpr int kSidebar = 0, kMailList = 1, kAgenda = 2;

    // The stored width at index when above 0, else the default; clamped to minimum..max(minimum, maximum).
    double SizeOf(int index, double fallback, double minimum, double maximum) const;
    double SideWidth(const ColumnLayoutState& s) const;
    double AgendaWidth(const ColumnLayoutState& s) const;
    double MailListWidth(const ColumnLayoutState& s) const;
    // The width of a column by index, through its rule above.
    double Effective(int index, const ColumnLayoutState& s) const;

    double Stored(int index) const { return stored_.at(static_cast<std::size_t>(index)); }
    void Store(int index, double width) { stored_.at(static_cast<std::size_t>(index)) = width; }
    const std::array<double, 3>& All() const { return stored_; }

    // The file's text: the three widths rounded half to even, joined by "\n", no final line feed.
    std::string Text() const;
    // Reads a file's text: of the first three pieces, a whole number from 1 to 9999 (blanks and a leading
    // sign allowed) sets its width; anything else leaves that width at 0.
    static ColumnWidths FromText(std::string_view text);

private:
    std::array<double, 3> stored_{};
};

}  // namespace tarnwick
