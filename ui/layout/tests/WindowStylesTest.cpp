// The window styles resolve in list order (later wins), over kinds, names, classes, states and parts.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>

#include "base/Errors.h"
#include "layout/Theme.h"
#include "layout/WindowStyles.h"

namespace tarnwick {
namespace {

// One element in a chain "ListBox.picking > ListBoxItem:selected.picked > Border.mailCheck", written as
// kind, name, classes and states; a part is written "Button /Surface".
struct Step {
    StyleKind kind;
    std::string name;
    std::vector<std::string> classes;
    // Holds states such as Selected or PointerOver. It stands before part, so a step that names a
    // part has to spell out 0 when no state is on.
    unsigned states = 0;
    std::string part;
};

// Builds the steps from the outermost inwards, linking each node to the one before, and returns
// the innermost, the one a style is asked for; an empty list gives null. The nodes live in store,
// which must therefore outlive the result.
const StyleNode* Chain(std::deque<StyleNode>& store, std::initializer_list<Step> steps) {
    const StyleNode* parent = nullptr;
    for (const auto& s : steps) {
        // A deque keeps its elements in place when it grows at the end. In a vector, growth could
        // move them and leave the parent pointers of earlier nodes dangling.
        store.push_back(StyleNode{s.kind, s.name, s.classes, s.states, s.part, parent});
        parent = &store.back();
    }
    return parent;
}

// Resolves the innermost element of the chain and picks one property. A property that no matching
// style sets comes back as (unset), which keeps it apart from one set to an empty text. The chain
// needs at least one step, since the node is dereferenced.
std::string Value(std::initializer_list<Step> steps, StyleProperty p) {
    std::deque<StyleNode> store;
    StyleValues v = WindowStyles::Main().Resolve(*Chain(store, steps));
    auto it = v.find(p);
    return it == v.end() ? "(unset)" : it->second;
}

using K = StyleKind;
using P = StyleProperty;

// One row of the table: the chain from outer to inner element, the property asked for on the inner
// one, and the text expected. The initializer_list does not own its steps; their arrays live as
// long as the cases array that is braced in place, so a Case must not be copied out of the test.
struct Case {
    const char* what;
    std::initializer_list<Step> chain;
    P property;
    const char* expected;
};

TEST(WindowStylesTest, LaterStylesWinOverEarlierOnes) {
    const Step rows{K::ListBox, "Rows", {}};
    // Expected texts are the raw style values: @ names a theme key, # is a colour with alpha
    // first, so #00FFFFFF is transparent, and four numbers run left, top, right, bottom, as in
    // 0,0,0,3 for an underline. Where several styles set the property, the last one in the list
    // decides: a selected item is @Selected, inside a picking list it is transparent, and with the
    // picked class added it is @Selected again.
    const Case cases[] = {
        {"selected item", {rows, {K::ListBoxItem, "", {}, Selected}}, P::Background, "@Selected"},
        {"selected item's bar", {rows, {K::ListBoxItem, "", {}, Selected}}, P::BorderBrush, "@Brand"},
        {"phone list: no selection colour", {{K::ListBox, "Rows", {"phone"}}, {K::ListBoxItem, "", {}, Selected}}, P::Background, "#00FFFFFF"},
        {"picking hides selection", {{K::ListBox, "Rows", {"picking"}}, {K::ListBoxItem, "", {}, Selected}}, P::Background, "#00FFFFFF"},
        {"picking shows picked", {{K::ListBox, "Rows", {"picking"}}, {K::ListBoxItem, "", {"picked"}, Selected}}, P::Background, "@Selected"},
        {"picked outside picking", {rows, {K::ListBoxItem, "", {"picked"}}}, P::Background, "#00FFFFFF"},
        {"item under pointer", {rows, {K::ListBoxItem, "", {}, PointerOver}}, P::Background, "@Side"},
        {"row padding", {rows, {K::ListBoxItem}, {K::Border, "", {"messageRow"}}}, P::Padding, "0,15,19,15"},
        {"compact row padding", {{K::ListBox, "Rows", {"compact"}}, {K::ListBoxItem}, {K::Border, "", {"messageRow"}}}, P::Padding, "0,5,19,5"},
        {"reply row margin", {rows, {K::ListBoxItem}, {K::Border, "", {"messageRow", "threadChild"}}}, P::Margin, "22,0,0,0"},
        {"reply row bar", {rows, {K::ListBoxItem}, {K::Border, "", {"messageRow", "threadChild"}}}, P::BorderThickness, "2,0,0,1"},
        {"reply row bar colour", {rows, {K::ListBoxItem}, {K::Border, "", {"messageRow", "threadChild"}}}, P::BorderBrush, "@Active"},
        {"avatar shown", {rows, {K::ListBoxItem}, {K::Panel, "", {"avatar"}}}, P::IsVisible, "(unset)"},
        {"noAvatar hides", {{K::ListBox, "Rows", {"noAvatar"}}, {K::ListBoxItem}, {K::Panel, "", {"avatar"}}}, P::IsVisible, "false"},
        {"picking brings it back", {{K::ListBox, "Rows", {"noAvatar", "picking"}}, {K::ListBoxItem}, {K::Panel, "", {"avatar"}}}, P::IsVisible, "true"},
        {"check mark hidden", {{K::ListBox, "Rows", {"picking"}}, {K::ListBoxItem}, {K::Border, "", {"mailCheck"}}}, P::IsVisible, "false"},
        {"check mark of picked", {{K::ListBox, "Rows", {"picking"}}, {K::ListBoxItem, "", {"picked"}}, {K::Border, "", {"mailCheck"}}}, P::IsVisible, "true"},
        {"noPreview", {{K::ListBox, "Rows", {"noPreview"}}, {K::TextBlock, "", {"muted", "snippet"}}}, P::IsVisible, "false"},
        {"hideAccountBadge", {{K::ListBox, "Rows", {"hideAccountBadge"}}, {K::Border, "", {"accountBadge"}}}, P::IsVisible, "false"},
        {"strong unread is bold", {{K::ListBox, "Rows", {"phone"}}, {K::ListBoxItem}, {K::TextBlock, "", {"strong", "unread"}}}, P::FontWeight, "700"},
        {"strong selected is bold", {rows, {K::ListBoxItem, "", {}, Selected}, {K::TextBlock, "", {"strong"}}}, P::FontWeight, "700"},
        {"strong selected on phone", {{K::ListBox, "Rows", {"phone"}}, {K::ListBoxItem, "", {}, Selected}, {K::TextBlock, "", {"strong"}}}, P::FontWeight, "(unset)"},
        {"muted text", {{K::TextBlock, "", {"muted"}}}, P::Foreground, "@Muted"},
        {"muted is for text blocks only", {{K::SelectableTextBlock, "", {"muted"}}}, P::Foreground, "(unset)"},
        {"disabled button", {{K::Button, "", {}, Disabled}}, P::Opacity, "0.38"},
        {"button corner", {{K::Button}}, P::CornerRadius, "10"},
        {"primary corner", {{K::Button, "", {"primary"}}}, P::CornerRadius, "24"},
        {"primary fill", {{K::Button, "", {"primary"}}}, P::Background, "PrimaryFill"},
        {"secondary outline", {{K::Button, "", {"secondary"}}}, P::BorderBrush, "@Line"},
        {"hover surface", {{K::Button, "", {}, PointerOver}, {K::Border, "", {}, 0, "Surface"}}, P::Background, "@Active"},
        {"no hover, no surface value", {{K::Button}, {K::Border, "", {}, 0, "Surface"}}, P::Background, "(unset)"},
        {"hover in notices", {{K::Grid, "NoticeStack"}, {K::Button, "", {}, PointerOver}, {K::Border, "", {}, 0, "Surface"}}, P::Background, "#20828DA3"},
        {"hover on shade", {{K::Button, "Shade", {"shade"}, PointerOver}, {K::Border, "", {}, 0, "Surface"}}, P::Background, "#660F172A"},
        {"hover on primary", {{K::Button, "", {"primary"}, PointerOver}, {K::Border, "", {}, 0, "Surface"}}, P::Background, "@AccentHover"},
        {"hover on folder", {{K::StackPanel, "FolderTree"}, {K::Button, "", {"nav"}, PointerOver}, {K::Border, "", {}, 0, "Surface"}}, P::Background, "@Selected"},
        {"folder drop target", {{K::Button, "", {"nav", "folderDrop"}}, {K::Border, "", {}, 0, "Surface"}}, P::BorderBrush, "@Accent"},
        {"a part is not a plain border", {{K::Grid, "", {"searchBar"}}, {K::Border, "", {"searchBar"}, 0, "Surface"}}, P::BorderThickness, "(unset)"},
        {"active tab loses the active fill", {{K::Button, "All", {"tab", "active"}}}, P::Background, "#00FFFFFF"},
        {"active tab underline", {{K::Button, "All", {"tab", "active"}}}, P::BorderThickness, "0,0,0,3"},
        {"active tab text", {{K::Button, "All", {"tab", "active"}}}, P::Foreground, "@Accent"},
        {"active module", {{K::Button, "MailModule", {"module", "active"}}}, P::Background, "@Active"},
        {"module icon", {{K::Button, "", {"module"}}, {K::Path}}, P::Stroke, "@Muted"},
        {"active module icon", {{K::Button, "", {"module", "active"}}, {K::Path}}, P::Stroke, "@Accent"},
        {"module icon under pointer", {{K::Button, "", {"module"}, PointerOver}, {K::Path}}, P::Stroke, "@Accent"},
        {"active folder", {{K::StackPanel, "FolderTree"}, {K::Button, "Nav0", {"nav", "active"}}}, P::Background, "#00FFFFFF"},
        {"active folder marker", {{K::StackPanel, "FolderTree"}, {K::Button, "Nav0", {"nav", "active"}}}, P::BorderBrush, "@Accent"},
        {"nav outside the tree", {{K::Button, "", {"nav"}}}, P::Height, "44"},
        {"nav in the tree", {{K::StackPanel, "FolderTree"}, {K::Button, "", {"nav"}}}, P::Height, "32"},
        {"active folder glyph", {{K::StackPanel, "FolderTree"}, {K::Button, "", {"nav", "active"}}, {K::Grid}, {K::Path, "", {"folderGlyph"}}}, P::Stroke, "@Accent"},
        {"star", {{K::Button, "Star"}, {K::Path}}, P::Fill, "#00FFFFFF"},
        {"favourite star", {{K::Button, "Star", {"favorite"}}, {K::Path}}, P::Fill, "#FFFFD21F"},
        {"favourite star outline", {{K::Button, "Star", {"favorite"}}, {K::Path}}, P::Stroke, "#FFAC7400"},
        {"search bar", {{K::Border, "SearchBox", {"searchBar"}}}, P::BorderBrush, "#00FFFFFF"},
        {"search bar with focus", {{K::Border, "SearchBox", {"searchBar"}, FocusWithin}}, P::BorderBrush, "@Accent"},
        {"query's own border", {{K::Border, "", {"searchBar"}}, {K::Grid}, {K::TextBox, "Query"}, {K::Border, "", {}, 0, "PART_BorderElement"}}, P::BorderThickness, "0"},
        {"choice mark hidden", {{K::ListBox, "", {"choosing"}}, {K::ListBoxItem}, {K::Border, "", {"selectionMark"}}}, P::IsVisible, "false"},
        {"choice mark of selected", {{K::ListBox, "", {"choosing"}}, {K::ListBoxItem, "", {}, Selected}, {K::Border, "", {"selectionMark"}}}, P::IsVisible, "true"},
        {"row accessible name", {rows, {K::ListBoxItem}}, P::AutomationName, "MailField:AccessibleName"},
        {"body text", {{K::SelectableTextBlock, "Body", {"copy"}}}, P::LineHeight, "25"},
        {"logo", {{K::Image, "", {"envelope"}}}, P::Source, "BrandMark"},
        {"underlined person", {{K::Button, "", {"mailPerson"}, PointerOver}, {K::TextBlock}}, P::TextDecorations, "Underline"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.chain, c.property), c.expected) << c.what;
}

TEST(WindowStylesTest, TheListHasSixtyOneStylesAndRefusesUnknownSyntax) {
    // The count is pinned together with the positions checked below: adding or removing a style
    // means updating this number, and the positions too when it sits before or among them.
    EXPECT_EQ(WindowStyles::Main().Count(), 61u);
    // A kind, a state and a character the syntax does not know: the parser throws in all three
    // cases, so a typing error cannot end up as a selector that quietly matches nothing.
    EXPECT_THROW(WindowStyles::Parse("Blob.x"), ArgumentException);
    EXPECT_THROW(WindowStyles::Parse("Button:hovered"), ArgumentException);
    EXPECT_THROW(WindowStyles::Parse("Button%"), ArgumentException);
    EXPECT_THROW(ParseStyleValues("Colour=#fff"), ArgumentException);
    std::deque<StyleNode> store;
    // The same chain as the row "picking shows picked" above, whose background comes out as
    // @Selected.
    const StyleNode* node = Chain(store, {{K::ListBox, "Rows", {"picking"}}, {K::ListBoxItem, "", {"picked"}, Selected}});
    // Matching gives positions in the style list in rising order, the order in which later values
    // win: where the style at 59 and the one at 44 set the same property, 59 decides. A style
    // inserted before 44 shifts all five numbers.
    EXPECT_EQ(WindowStyles::Main().Matching(*node), (std::vector<int>{44, 45, 47, 58, 59}));
}

TEST(ThemeTest, PalettesHoldTheGivenValues) {
    struct Row {
        const char* key;
        QRgb light, dark;
    };
    // Not every key differs between the variants: AccentHover, Brand and OnPrimary are the same in
    // both, while Ink and Side trade their two values.
    const Row rows[] = {
        {"Ink", 0xFF0F172A, 0xFFF8FAFC},      {"Muted", 0xFF475569, 0xFFB7C6DC},
        {"Paper", 0xFFFFFFFF, 0xFF172239},    {"Side", 0xFFF8FAFC, 0xFF0F172A},
        {"Line", 0xFFDEE6F0, 0xFF324361},     {"Accent", 0xFF2563EB, 0xFF38BDF8},
        {"AccentHover", 0xFF1E40AF, 0xFF1E40AF}, {"OnAccent", 0xFFFFFFFF, 0xFF0F172A},
        {"Active", 0xFFE7F0FF, 0xFF203D63},   {"Selected", 0xFFEFF6FF, 0xFF1B3456},
        {"Brand", 0xFF2563EB, 0xFF2563EB},    {"OnPrimary", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Theme::Color(r.key, ThemeVariant::Light).rgba(), r.light) << r.key;
        EXPECT_EQ(Theme::Color(r.key, ThemeVariant::Dark).rgba(), r.dark) << r.key;
    }
    // An unknown key yields an invalid colour and no exception, unlike unknown names in the style
    // syntax, so a caller who needs to know has to test isValid().
    EXPECT_FALSE(Theme::Color("Nothing", ThemeVariant::Light).isValid());
    // Resolve takes both notations of the style values: @Side is looked up in the given variant,
    // while a # literal comes out as written, its alpha of 0x66 (102 of 255) included.
    EXPECT_EQ(Theme::Resolve("@Side", ThemeVariant::Dark).rgba(), 0xFF0F172Au);
    EXPECT_EQ(Theme::Resolve("#660F172A", ThemeVariant::Dark).rgba(), 0x660F172Au);

    QLinearGradient fill = Theme::PrimaryFill(QRectF(10, 20, 200, 40));
    EXPECT_EQ(fill.start(), QPointF(10, 20));
    // The gradient is laid in the rectangle's own coordinates: x ends at 10 + 200 = 210, the right
    // edge, but y ends at 34, 14 below the top and well short of the bottom at 60, so the line
    // runs mostly sideways.
    EXPECT_EQ(fill.finalStop(), QPointF(210, 34));
    ASSERT_EQ(fill.stops().size(), 2);
    EXPECT_EQ(fill.stops()[0].second.rgba(), 0xFF2563EBu);
    EXPECT_EQ(fill.stops()[1].second.rgba(), 0xFF1D4ED8u);
}

}  // namespace
}  // namespace tarnwick
