/*
 * Turns a fixed table of selector and setter texts into an ordered list of rules and works out
 * which property values a described widget gets from them. Selectors are split at commas into
 * alternatives, each a chain of steps, and are matched from the last step back up through the
 * node's parents. There is no specificity as in CSS: matching rules are laid over one another in
 * table order, property by property, so the later one wins. Parsing is strict and throws on an
 * unknown kind, state or property, whereas a node that fits no rule simply gets an empty set of
 * values.
 */
#include "layout/WindowStyles.h"

#include <cctype>
#include <functional>
#include <utility>

#include "base/Errors.h"

namespace tarnwick {

namespace {

// Kind names as selectors write them. A spelling can differ from its enumerator, as
// ThemeVariantScope does from ThemeScope. StyleKind::None is deliberately unreachable from here,
// because it is the answer for an unknown name.
constexpr std::pair<std::string_view, StyleKind> KindNames[] = {
    {"Grid", StyleKind::Grid},
    {"Border", StyleKind::Border},
    {"StackPanel", StyleKind::StackPanel},
    {"Panel", StyleKind::Panel},
    {"ScrollViewer", StyleKind::ScrollViewer},
    {"TextBlock", StyleKind::TextBlock},
    {"SelectableTextBlock", StyleKind::SelectableTextBlock},
    {"Image", StyleKind::Image},
    {"Button", StyleKind::Button},
    {"TextBox", StyleKind::TextBox},
    {"ListBox", StyleKind::ListBox},
    {"ListBoxItem", StyleKind::ListBoxItem},
    {"Path", StyleKind::Path},
    {"Ellipse", StyleKind::Ellipse},
    {"ComboBox", StyleKind::ComboBox},
    {"Canvas", StyleKind::Canvas},
    {"ContentControl", StyleKind::ContentControl},
    {"ThemeVariantScope", StyleKind::ThemeScope},
    {"Viewbox", StyleKind::Viewbox},
    {"WrapPanel", StyleKind::WrapPanel},
    {"SenderBadge", StyleKind::SenderBadge},
};

// Each state is a bit, so one step can ask for several at once. The bits must be non-zero, since
// the parser takes 0 to mean that the name was not found.
constexpr std::pair<std::string_view, unsigned> StateNames[] = {
    {"pointerover", PointerOver},
    {"disabled", Disabled},
    {"selected", Selected},
    {"focus-within", FocusWithin},
};

// Read in both directions, from name to property when setters are parsed and from property to name
// in StylePropertyName, so names and properties must each appear once. A new property needs a row
// here before a setter can use it.
constexpr std::pair<std::string_view, StyleProperty> PropertyNames[] = {
    {"Template", StyleProperty::Template},
    {"ContentTemplate", StyleProperty::ContentTemplate},
    {"Source", StyleProperty::Source},
    {"Background", StyleProperty::Background},
    {"Foreground", StyleProperty::Foreground},
    {"BorderBrush", StyleProperty::BorderBrush},
    {"BorderThickness", StyleProperty::BorderThickness},
    {"CornerRadius", StyleProperty::CornerRadius},
    {"Padding", StyleProperty::Padding},
    {"Margin", StyleProperty::Margin},
    {"Height", StyleProperty::Height},
    {"FontSize", StyleProperty::FontSize},
    {"FontWeight", StyleProperty::FontWeight},
    {"LineHeight", StyleProperty::LineHeight},
    {"Opacity", StyleProperty::Opacity},
    {"Cursor", StyleProperty::Cursor},
    {"HorizontalAlignment", StyleProperty::HorizontalAlignment},
    {"HorizontalContentAlignment", StyleProperty::HorizontalContentAlignment},
    {"VerticalAlignment", StyleProperty::VerticalAlignment},
    {"Stroke", StyleProperty::Stroke},
    {"StrokeThickness", StyleProperty::StrokeThickness},
    {"Fill", StyleProperty::Fill},
    {"IsVisible", StyleProperty::IsVisible},
    {"TextDecorations", StyleProperty::TextDecorations},
    {"TextWrapping", StyleProperty::TextWrapping},
    {"AutomationName", StyleProperty::AutomationName},
    {"LetterSpacing", StyleProperty::LetterSpacing},
    {"TextTrimming", StyleProperty::TextTrimming},
};

// Underscore and hyphen belong to names such as PART_BorderElement and focus-within. The cast is
// required because isalnum is undefined for negative char values.
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Reads a name starting at i and leaves i on the first character after it, which is how the parser
// moves forward. An empty name throws, so a bare '.' or '#' is rejected.
std::string Ident(std::string_view text, std::size_t& i) {
    std::size_t start = i;
    while (i < text.size() && IsIdent(text[i])) ++i;
    if (i == start) throw ArgumentException("Sélecteur de style invalide : " + std::string(text));
    return std::string(text.substr(start, i - start));
}

// Parses one alternative without commas. "Button:pointerover /template/ Border#Surface" becomes
// two steps: a Button with the PointerOver bit, then a Border named Surface whose link to the step
// before it is Template.
StyleSelector ParseOne(std::string_view text) {
    StyleSelector sel;
    // Holds the link for the step still to come. Plain whitespace leaves it at Descendant; '>' or
    // /template/ overrides it for one step only.
    Combinator next = Combinator::Descendant;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Combinators are recognised only between steps, so a space must stand before them.
        // Directly after a name, '/' or '>' falls into the error branch of the inner loop.
        if (text.substr(i, 10) == "/template/") {
            next = Combinator::Template;
            i += 10;
            continue;
        }
        if (text[i] == '>') {
            next = Combinator::Child;
            ++i;
            continue;
        }
        StyleStep step;
        step.before = next;
        next = Combinator::Descendant;
        // The kind is optional: a step such as "#NoticeStack" keeps its default kind, which
        // StepMatches accepts for any node when it is None.
        if (IsIdent(text[i])) {
            std::string kind = Ident(text, i);
            step.kind = StyleKindFromName(kind);
            if (step.kind == StyleKind::None) throw ArgumentException("Type de style inconnu : " + kind);
        }
        // Qualifiers must touch one another, because a space ends the step: "Button.active" is one
        // step, while "Button .active" would be a Button with a descendant of class active.
        while (i < text.size() && text[i] != ' ') {
            char c = text[i++];
            if (c == '#') {
                step.name = Ident(text, i);
            } else if (c == '.') {
                step.classes.push_back(Ident(text, i));
            } else if (c == ':' && text.substr(i, 5) == "not(.") {
                // Skips the five characters "not(."; the colon was already consumed. Only a single
                // class can be negated in each :not(), but several may follow one another.
                i += 5;
                step.notClasses.push_back(Ident(text, i));
                if (i >= text.size() || text[i] != ')') throw ArgumentException("Sélecteur de style invalide : " + std::string(text));
                ++i;
            } else if (c == ':') {
                std::string state = Ident(text, i);
                unsigned bit = 0;
                for (const auto& [n, b] : StateNames)
                    if (n == state) bit = b;
                if (!bit) throw ArgumentException("État de style inconnu : " + state);
                step.states |= bit;
            } else {
                throw ArgumentException("Sélecteur de style invalide : " + std::string(text));
            }
        }
        sel.steps.push_back(std::move(step));
    }
    // Guarantees at least one step, which Matches relies on when it subtracts one from the step
    // count. It also rejects the empty piece left by a stray comma.
    if (sel.steps.empty()) throw ArgumentException("Sélecteur de style vide");
    return sel;
}

// Tests a single node without looking at its parents. Each condition the step leaves out is taken
// as met.
bool StepMatches(const StyleStep& step, const StyleNode& node) {
    if (step.kind != StyleKind::None && step.kind != node.kind) return false;
    // A template part is compared by its part name alone, so its ordinary name cannot satisfy a
    // '#' condition.
    if (!step.name.empty() && step.name != (node.part.empty() ? node.name : node.part)) return false;
    for (const auto& c : step.classes)
        if (!node.HasClass(c)) return false;
    for (const auto& c : step.notClasses)
        if (node.HasClass(c)) return false;
    // The node must have at least the states asked for; extra ones do no harm. A button both
    // hovered and focused still matches :pointerover.
    return (node.states & step.states) == step.states;
}

// Matches steps[0..last] with steps[last] on node, walking up for the earlier steps.
bool MatchFrom(const StyleSelector& sel, std::size_t last, const StyleNode& node) {
    const StyleStep& step = sel.steps[last];
    if (!StepMatches(step, node)) return false;
    // A template part is reached only through its /template/ step, never by plain descent.
    if (node.part.empty() == (step.before == Combinator::Template)) return false;
    // All steps are used up. Nothing is asked of the ancestors above the first step, so a selector
    // may begin at any depth.
    if (last == 0) return true;
    switch (step.before) {
        case Combinator::Template:
            // The parent of a part is taken as the control that owns the template, so the previous
            // step is tested there. That is how ":pointerover /template/ Border#Surface" looks at
            // the button's hover state and not the part's.
            return !node.part.empty() && node.parent && MatchFrom(sel, last - 1, *node.parent);
        case Combinator::Child:
            return node.parent && MatchFrom(sel, last - 1, *node.parent);
        case Combinator::Descendant:
            // Tries each ancestor instead of stopping at the nearest fitting one. For "A > B C"
            // the closest B may not sit directly in an A while a B further out does, and that one
            // must still count.
            for (const StyleNode* a = node.parent; a; a = a->parent)
                if (MatchFrom(sel, last - 1, *a)) return true;
            return false;
    }
    return false;
}

StyleProperty PropertyFromName(std::string_view name) {
    for (const auto& [n, p] : PropertyNames)
        if (n == name) return p;
    // Throwing keeps a misspelt property from being dropped silently.
    throw ArgumentException("Propriété de style inconnue : " + std::string(name));
}

// One style: selector, then "Property=value" setters separated by ';'.
struct Source {
    // Views into the string literals of the table, which live as long as the program; parsing
    // copies what the rules keep.
    std::string_view selector;
    std::string_view setters;
};

// Row order is part of the meaning, so moving a row can change the look. For a button with classes
// tab and active, Button.active sets an @Active background, @Accent text and weight 600;
// Button.tab then puts the text back to @Muted; Button.tab.active comes last, makes the background
// #00FFFFFF and restores @Accent. Weight 600 survives because no later matching row sets it.
// Likewise the compact list's padding must follow the general Border.messageRow padding, and the
// picking rows must follow the selection and avatar rows they override.
constexpr Source Sources[] = {
    {"Image.envelope", "Source=BrandMark"},
    {"Border.searchBar", "BorderThickness=1;BorderBrush=#00FFFFFF"},
    {"Border.searchBar:focus-within", "BorderBrush=@Accent"},
    {"Border.searchBar TextBox /template/ Border#PART_BorderElement", "Background=#00FFFFFF;BorderThickness=0"},
    {"TextBox.composeBody", "Template=ComposeBody"},
    {"Button",
     "Template=Button;Background=#00FFFFFF;Foreground=@Ink;CornerRadius=10;Padding=8;BorderThickness=0;"
     "Cursor=Hand;FontSize=15;HorizontalContentAlignment=Center"},
    {"Button:pointerover /template/ Border#Surface", "Background=@Active"},
    {"#NoticeStack Button:pointerover /template/ Border#Surface", "Background=#20828DA3"},
    {"Button.shade:pointerover /template/ Border#Surface", "Background=#660F172A"},
    {"Button:disabled", "Opacity=0.38"},
    {"Button.primary, Button.secondary", "CornerRadius=24;Height=45;Padding=16,0,16,0;FontWeight=600"},
    {"Button.primary", "Background=PrimaryFill;Foreground=@OnPrimary"},
    {"Button.primary:pointerover /template/ Border#Surface", "Background=@AccentHover"},
    {"Button.secondary", "BorderThickness=1;BorderBrush=@Line"},
    {"Button.module", "HorizontalAlignment=Stretch;Height=34;Padding=0;CornerRadius=8"},
    {"Button.module Path", "Stroke=@Muted;StrokeThickness=1.75"},
    {"Button.module.active Path, Button.module:pointerover Path", "Stroke=@Accent"},
    {"Path.folderGlyph", "Stroke=@Muted"},
    {"Path.folderFavorite", "Stroke=@Accent"},
    {"TextBlock.folderCount", "Foreground=@Accent"},
    {"Button.nav", "HorizontalAlignment=Stretch;HorizontalContentAlignment=Stretch;Height=44;Padding=14,0,14,0"},
    {"Button.active", "Background=@Active;Foreground=@Accent;FontWeight=600"},
    {"Button.composeTool:pointerover /template/ Border#Surface", "Background=#FFEEF1F6"},
    {"Button.composeTool.active /template/ Border#Surface", "Background=#FFCFE2FF"},
    {"Button#Star Path", "Stroke=@Muted;Fill=#00FFFFFF"},
    {"Button#Star.favorite Path", "Fill=#FFFFD21F;Stroke=#FFAC7400"},
    {"Button#Star:pointerover /template/ Border#Surface", "Background=#FFFFF5CF"},
    {"Button.mailPerson", "Padding=0;HorizontalAlignment=Left;Cursor=Hand"},
    {"Button.mailPerson:pointerover TextBlock", "TextDecorations=Underline"},
    {"Button.mailChevron Path", "Stroke=@Muted;Opacity=0.8"},
    {"Button.mailChevron:pointerover Path", "Stroke=@Accent;Opacity=1"},
    {"Button.nav.mailboxScope", "Height=34;CornerRadius=7;Padding=6,0,6,0"},
    {"#FolderTree Button.nav",
     "Height=32;FontSize=14;Padding=10,0,10,0;BorderThickness=2,0,0,0;BorderBrush=#00FFFFFF;CornerRadius=0,5,5,0"},
    {"#FolderTree Button.nav.active", "Background=#00FFFFFF;BorderBrush=@Accent"},
    {"#FolderTree Button.nav.active Path.folderGlyph", "Stroke=@Accent"},
    {"#FolderTree Button.nav:pointerover /template/ Border#Surface", "Background=@Selected"},
    {"Button.folderDrop /template/ Border#Surface", "Background=@Active;BorderBrush=@Accent;BorderThickness=1"},
    {"Button.tab", "Foreground=@Muted;Padding=0,8,0,11;CornerRadius=0;FontSize=14"},
    {"Button.tab.active", "Background=#00FFFFFF;BorderBrush=@Brand;BorderThickness=0,0,0,3;Foreground=@Accent"},
    {"TextBlock.muted", "Foreground=@Muted;FontSize=13;VerticalAlignment=Center"},
    {"Border.selectionMark", "IsVisible=false"},
    {"ListBox.choosing ListBoxItem:selected Border.selectionMark", "IsVisible=true"},
    {"Button.selectAll", "Padding=3,0,3,0;ContentTemplate=SelectAll"},
    {"ListBox#Rows ListBoxItem", "AutomationName=MailField:AccessibleName"},
    {"ListBoxItem", "Template=ListBoxItem;Background=#00FFFFFF;BorderBrush=#00FFFFFF;Foreground=@Ink;Cursor=Hand"},
    {"ListBoxItem:pointerover", "Background=@Side"},
    {"ListBox:not(.phone) ListBoxItem:selected", "Background=@Selected;BorderBrush=@Brand"},
    {"ListBox:not(.phone) ListBoxItem:selected TextBlock.strong, TextBlock.strong.unread", "FontWeight=700"},
    {"SelectableTextBlock.copy", "TextWrapping=Wrap;FontSize=16;LineHeight=25"},
    {"Border.messageRow", "BorderBrush=@Line;BorderThickness=0,0,0,1"},
    {"Border.messageRow.threadChild", "Margin=22,0,0,0;BorderThickness=2,0,0,1;BorderBrush=@Active"},
    {"Border.messageRow", "Padding=0,15,19,15"},
    {"ListBox.compact Border.messageRow", "Padding=0,5,19,5"},
    {"ListBox.noPreview TextBlock.snippet", "IsVisible=false"},
    {"ListBox.hideAccountBadge Border.accountBadge", "IsVisible=false"},
    {"ListBox.noAvatar Panel.avatar", "IsVisible=false"},
    {"Border.mailCheck", "IsVisible=false"},
    {"ListBox.picking ListBoxItem:selected", "Background=#00FFFFFF;BorderBrush=#00FFFFFF"},
    {"ListBox.picking ListBoxItem.picked", "Background=@Selected;BorderBrush=@Brand"},
    {"ListBox.picking ListBoxItem.picked Border.mailCheck", "IsVisible=true"},
    {"ListBox.picking.noAvatar Panel.avatar", "IsVisible=true"},
};

}  // namespace

// Parses "Property=value" pairs separated by ';'. Values stay as raw text, so "Padding=16,0,16,0"
// is stored as "16,0,16,0" and neither theme references nor numbers are checked here. When a
// property is repeated, the last value wins.
StyleValues ParseStyleValues(std::string_view text) {
    StyleValues values;
    while (!text.empty()) {
        auto end = text.find(';');
        std::string_view one = text.substr(0, end);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
        // Empty pieces are skipped, so a trailing ';' or an empty text is accepted.
        if (!one.empty()) {
            auto eq = one.find('=');
            if (eq == std::string_view::npos) throw ArgumentException("Réglage de style invalide : " + std::string(one));
            // Splits at the first '=', so a value may itself contain one. Spaces are trimmed only
            // at the outer ends; one before '=' would become part of the name and make the lookup
            // throw.
            values[PropertyFromName(one.substr(0, eq))] = std::string(one.substr(eq + 1));
        }
        // Without a further ';' the rest becomes empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return values;
}

StyleKind StyleKindFromName(std::string_view name) {
    for (const auto& [n, k] : KindNames)
        if (n == name) return k;
    return StyleKind::None;
}

// Returns an empty view for a property that is not in the table. Otherwise the view points at a
// literal and remains valid.
std::string_view StylePropertyName(StyleProperty p) {
    for (const auto& [n, q] : PropertyNames)
        if (q == p) return n;
    return {};
}

// Splits at commas before anything else is read, so a comma can only separate alternatives. The
// space after it in "Button.primary, Button.secondary" is skipped by ParseOne.
std::vector<StyleSelector> WindowStyles::Parse(std::string_view selector) {
    std::vector<StyleSelector> alternatives;
    while (true) {
        auto comma = selector.find(',');
        alternatives.push_back(ParseOne(selector.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        selector = selector.substr(comma + 1);
    }
    return alternatives;
}

// One fitting alternative is enough. Matching starts at the last step, since that is the one
// describing the node itself.
bool WindowStyles::Matches(const std::vector<StyleSelector>& alternatives, const StyleNode& node) {
    for (const auto& sel : alternatives)
        if (MatchFrom(sel, sel.steps.size() - 1, node)) return true;
    return false;
}

WindowStyles::WindowStyles() {
    // Rules are stored in table order, which Resolve and Matching depend on. One invalid row
    // throws and no rule set is built.
    for (const auto& s : Sources) rules_.push_back({Parse(s.selector), ParseStyleValues(s.setters)});
}

const WindowStyles& WindowStyles::Main() {
    // Built on first use and shared from then on; initialisation of a local static is thread-safe.
    // If the constructor throws, the next call tries again.
    static const WindowStyles styles;
    return styles;
}

StyleValues WindowStyles::Resolve(const StyleNode& node) const {
    StyleValues values;
    // Later rules overwrite only the properties they name. An item that is picked in a picking
    // list but not selected gets #00FFFFFF from ListBoxItem, then @Selected from the picked row,
    // and keeps its Hand cursor.
    for (const auto& rule : rules_)
        if (Matches(rule.selector, node))
            for (const auto& [p, v] : rule.setters) values[p] = v;
    return values;
}

std::vector<int> WindowStyles::Matching(const StyleNode& node) const {
    std::vector<int> hits;
    // Reports rule numbers counted from 1 in table order, so the plain Button rule, sixth in the
    // table, is 6. A rule with several fitting alternatives is listed once.
    for (std::size_t i = 0; i < rules_.size(); ++i)
        if (Matches(rules_[i].selector, node)) hits.push_back(static_cast<int>(i) + 1);
    return hits;
}

}  // namespace tarnwick
