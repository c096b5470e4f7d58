#pragma once
// The 61 window-wide styles, in order. A style is a selector in the usual markup syntax
// ("Button.nav:pointerover /template/ Border#Surface", "ListBox:not(.phone) ListBoxItem:selected")
// and a few setters. Among styles that set the same property of one element the later one wins;
// Qt style sheets would pick the more specific one instead, so resolution is done here and the
// result handed to the widgets (WidgetStyler) and the row painter (MessageRowDelegate).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "layout/StyleNode.h"

namespace tarnwick {

enum class StyleProperty {
    Template,
    ContentTemplate,
    Source,
    Background,
    Foreground,
    BorderBrush,
    BorderThickness,
    CornerRadius,
    Padding,
    Margin,
    Height,
    FontSize,
    FontWeight,
    LineHeight,
    Opacity,
    Cursor,
    HorizontalAlignment,
    HorizontalContentAlignment,
    VerticalAlignment,
    Stroke,
    StrokeThickness,
    Fill,
    IsVisible,
    TextDecorations,
    TextWrapping,
    AutomationName,
    // Set only on elements themselves, never by the window styles.
    LetterSpacing,
    TextTrimming,
};

// Values are text: "#AARRGGBB", "@Key" (theme key), "PrimaryFill", numbers, thicknesses "l,t,r,b",
// "true"/"false", or the name of a template.
using StyleValues = std::map<StyleProperty, std::string>;

enum class Combinator { Descendant, Child, Template };

struct StyleStep {
    StyleKind kind = StyleKind::None;  // None: any kind
    std::string name;
    std::vector<std::string> classes;
    std::vector<std::string> notClasses;
    unsigned states = 0;
    Combinator before = Combinator::Descendant;  // how this step relates to the previous one
};

struct StyleSelector {
    std::vector<StyleStep> steps;
};


class WindowStyles {
public:
    // The shared rule list of the window.
    static const WindowStyles& Main();

    // The values of every style that matches node, later styles overwriting earlier ones.
    StyleValues Resolve(const StyleNode& node) const;
    // Positions (1-based, as in the rule list) of the styles that match node.
    std::vector<int> Matching(const StyleNode& node) const;
    std::size_t Count() const { return rules_.size(); }

    // Parses one selector; throws ArgumentException on text it does not understand.
    static std::vector<StyleSelector> Parse(std::string_view selector);
    static bool Matches(const std::vector<StyleSelector>& alternatives, const StyleNode& node);

    struct Rule {
        std::vector<StyleSelector> selector;
        StyleValues setters;
    };

private:
    WindowStyles();
    std::vector<Rule> rules_;
};

std::string_view StylePropertyName(StyleProperty p);

// "Property=value;Property=value" as the markup writes an element's own settings.
StyleValues ParseStyleValues(std::string_view text);

}  // namespace tarnwick
