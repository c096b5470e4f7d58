#pragma once
// What the window styles see of one element: its kind, name, classes and states, and where it sits.
// Widgets and the painted parts of a message row are both described this way, so the same ordered
// rules dress the skeleton's widgets and the rows the list delegate paints.
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class StyleKind {
    None,  // internal containers (scroll viewports, item views' insides) that no style addresses
    Grid,
    Border,
    StackPanel,
    Panel,
    ScrollViewer,
    TextBlock,
    SelectableTextBlock,
    Image,
    Button,
    TextBox,
    ListBox,
    ListBoxItem,
    Path,
    Ellipse,
    ComboBox,
    Canvas,
    ContentControl,
    ThemeScope,
    Viewbox,
    WrapPanel,
    SenderBadge,
};

enum StyleState : unsigned {
    PointerOver = 1,
    Disabled = 2,
    Selected = 4,
    FocusWithin = 8,
};

struct StyleNode {
    StyleKind kind = StyleKind::None;
    std::string name;
    std::vector<std::string> classes;
    unsigned states = 0;
    // The name inside a control template ("Surface", "PART_BorderElement"); empty for ordinary elements.
    std::string part;
    // The enclosing element; for a template part, the control the template dresses.
    const StyleNode* parent = nullptr;

    bool HasClass(std::string_view c) const {
        for (const auto& x : classes)
            if (x == c) return true;
        return false;
    }
};

StyleKind StyleKindFromName(std::string_view name);

}  // namespace tarnwick
