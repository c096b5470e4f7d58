// What survives of an SVG is a static drawing, read back by a second, independent XML parser.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>

#include "reader/StaticSvg.h"
#include "ReaderFixtures.h"

namespace tarnwick {
namespace {

using testing::DataUrlText;
using testing::ReaderFixture;

constexpr const char* kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\">";

std::string Svg(const std::string& body) { return kOpen + body + "</svg>"; }

// The drawing the encoder made, or "none".
std::string Static(const std::string& svg) {
    const std::optional<std::string> url = StaticSvg::Encode(svg);
    if (!url) return "none";
    EXPECT_TRUE(url->starts_with("data:image/svg+xml;base64,"));
    return DataUrlText(*url);
}

// libxml2 reads the result as well-formed XML with an SVG root.
bool WellFormedSvg(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "out.svg", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return false;
    const xmlNode* root = xmlDocGetRootElement(doc);
    const bool ok = root != nullptr && std::string(reinterpret_cast<const char*>(root->name)) == "svg" &&
                    root->ns != nullptr &&
                    std::string(reinterpret_cast<const char*>(root->ns->href)) == "http://www.w3.org/2000/svg";
    xmlFreeDoc(doc);
    return ok;
}

TEST(StaticSvgTest, KeepsTheDrawingAndDropsWhatRunsOrLoads) {
    const std::string out = Static(ReaderFixture("svg/hostile-logo.svg"));
    ASSERT_NE(out, "none");
    EXPECT_TRUE(WellFormedSvg(out)) << out;
    for (const char* gone : {"script", "alert", "style", "foreignObject", "html inside", "image", "use", "xlink",
                             "tracker", "<a", "onload", "class", "expression", "javascript"})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in " << out;
    for (const char* kept : {"viewBox=\"0 0 64 64\"", "stop-color=\"#fff\"", "stop-color=\"rgba(0,0,0,0.5)\"",
                             "clip-path=\"url(#c)\"", "fill=\"url(#g)\"", "stroke-width=\"2\"", "T&amp;W",
                             "<tspan fill=\"red\"> &lt;3</tspan>", " cdata ", "<circle cx=\"32\" cy=\"32\" r=\"30\"/>"})
        EXPECT_NE(out.find(kept), std::string::npos) << kept << " not in " << out;
}

TEST(StaticSvgTest, PaintValuesKeepToColoursAndLocalReferences) {
    struct Case {
        const char* fill;
        bool kept;
    } cases[] = {
        {"#0a0B0c", true},  {"#abc", true},   {"red", true},         {"rgba(1, 2, 3, 50%)", true},
        {"rgb(1 2 3 / .5)", true},   {"url(#a.b-c_d)", true}, {"#ab", false},       {"#123456789", false},
        {"url(other.svg#a)", false}, {"url(#a) red", false},  {"expression(1)", false}, {"var(--x)", false},
        {"red;x:y", false},
    };
    for (const Case& c : cases) {
        const std::string out = Static(Svg(std::string("<path d='M0 0' fill='") + c.fill + "'/>"));
        EXPECT_EQ(out.find("fill=") != std::string::npos, c.kept) << c.fill << " -> " << out;
    }
    const std::string long256 = "#" + std::string(255, 'a');
    EXPECT_EQ(Static(Svg("<path d='M0 0' fill='" + long256 + "'/>")).find("fill="), std::string::npos);
}

TEST(StaticSvgTest, RefusesWhatIsNoStaticDrawing) {
    const std::string rect = "<rect width='1' height='1'/>";
    const char* cases[] = {
        "",
        "<svg><rect width='1' height='1'/></svg>",                       // no SVG namespace
        "<html xmlns='http://www.w3.org/2000/svg'><rect/></html>",       // root is not svg
        "<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>",          // not well formed
        "<svg xmlns='http://www.w3.org/2000/svg'><text>&nbsp;</text></svg>",  // an entity never defined
        "<svg xmlns='http://www.w3.org/2000/svg'><g><title>t</title></g></svg>",
        "<svg xmlns='http://www.w3.org/2000/svg'><foreignObject><rect xmlns='http://www.w3.org/2000/svg'/></foreignObject></svg>",
        "<svg xmlns='http://www.w3.org/2000/svg'/>",
    };
    for (const char* svg : cases) EXPECT_EQ(Static(svg), "none") << svg;
    EXPECT_EQ(Static(ReaderFixture("svg/doctype-entities.svg")), "none");
    EXPECT_EQ(Static(ReaderFixture("svg/title-only.svg")), "none");
    EXPECT_EQ(Static("<!DOCTYPE svg>" + Svg(rect)), "none");
    EXPECT_EQ(StaticSvg::Encode(std::string(StaticSvg::kMaxBytes + 1, ' ')), std::nullopt);
}

TEST(StaticSvgTest, DepthAndElementLimitsAreExact) {
    auto nested = [](int levels) {
        std::string body;
        for (int i = 0; i < levels - 1; ++i) body += "<g>";
        body += "<rect width='1' height='1'/>";
        for (int i = 0; i < levels - 1; ++i) body += "</g>";
        return Svg(body);
    };
    EXPECT_NE(Static(nested(48)), "none");  // the rect is 48 levels below the root
    EXPECT_EQ(Static(nested(49)), "none");
    auto many = [](int elements) {  // the root and elements - 1 rects
        std::string body;
        for (int i = 1; i < elements; ++i) body += "<rect/>";
        return Svg(body);
    };
    EXPECT_NE(Static(many(5'000)), "none");
    EXPECT_EQ(Static(many(5'001)), "none");
    // Dropped subtrees count for neither limit.
    std::string deepScript = "<script>";
    for (int i = 0; i < 100; ++i) deepScript += "<g>";
    for (int i = 0; i < 100; ++i) deepScript += "</g>";
    EXPECT_NE(Static(Svg(deepScript + "</script><rect/>")), "none");
}

TEST(StaticSvgTest, SameInputSameOutputInAnyDeclaredEncoding) {
    const std::string icon = ReaderFixture("svg/plain-icon.svg");
    const std::optional<std::string> first = StaticSvg::Encode(icon);
    ASSERT_TRUE(first);
    EXPECT_EQ(StaticSvg::Encode(icon), first);
    EXPECT_TRUE(WellFormedSvg(DataUrlText(*first)));
    EXPECT_NE(DataUrlText(*first).find("<title>Ic\xC3\xB4ne</title>"), std::string::npos);
    // The encoder's own output is a fixed point.
    EXPECT_EQ(StaticSvg::Encode(DataUrlText(*first)), first);
    EXPECT_EQ(Static(ReaderFixture("svg/utf16.svg")),
              "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"3\" height=\"4\"/></svg>");
}

}  // namespace
}  // namespace tarnwick
