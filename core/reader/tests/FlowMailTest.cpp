// The flow form of short mails: which HTML has one, the parts and line breaks it gives, the body's
// settings, and the node and depth limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/HtmlTree.h"
#include "reader/FlowMail.h"

namespace tarnwick {
namespace {

using Part = FlowMail::Part;

}  // namespace

void PrintTo(const FlowMail::Part& part, std::ostream* out) {
    *out << '"' << part.Text << '"' << (part.Bold ? " bold" : "") << (part.Italic ? " italic" : "")
         << (part.Underline ? " underline" : "") << " em " << part.Em;
}

namespace {

std::optional<FlowMail> Flow(const std::string& html) {
    HtmlDocument tree = HtmlDocument::Parse(html);
    return FlowMail::Read(tree.Root(), tree.Head(), tree.Body());
}

Part Plain(std::string text) { return Part{std::move(text)}; }
Part Bold(std::string text, double em = 1.0) { return Part{std::move(text), true, false, false, em}; }

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(FlowMailTest, PartsWhiteSpaceAndLineBreaks) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<Part> parts;
    };
    const std::vector<Case> cases = {
        {"two paragraphs", "<p>Hello</p><p>World</p>", {Plain("Hello"), Plain("\n\nWorld")}},
        {"one br", "a<br>b", {Plain("a"), Plain("\nb")}},
        {"two br", "a<br><br>b", {Plain("a"), Plain("\n\nb")}},
        {"br first keeps its break", "<br>a", {Plain("\na")}},
        {"p first adds none", "<p>a</p>", {Plain("a")}},
        {"space after bold goes to the next text", "<b>gras</b> suite", {Bold("gras"), Plain(" suite")}},
        {"bold of only a space adds no part", "Hello <b> </b>world", {Plain("Hello"), Plain(" world")}},
        {"headings take the larger break, not the sum", "<h1>A</h1><h1>B</h1>", {Bold("A", 2.0), Bold("\n\nB", 2.0)}},
        {"heading sizes are their own", "<h2><span>x</span></h2><h3>y</h3><h4>z</h4>",
         {Bold("x", 1.5), Bold("\n\ny", 1.17), Bold("\n\nz", 1.0)}},
        {"runs collapse, leading and trailing spaces vanish", "  \t a \n\r\f  b   ", {Plain("a b")}},
        {"a no-break space is text", "a\u00a0 \u00a0b", {Plain("a\u00a0 \u00a0b")}},
        {"div is one break", "<div>a</div><div>b</div>", {Plain("a"), Plain("\nb")}},
        {"space after a break vanishes", "a<br> b", {Plain("a"), Plain("\nb")}},
        {"comments are skipped", "a<!-- x --> <i>b</i><u>c</u><em>d</em><strong>e</strong>",
         {Plain("a"), Part{" b", false, true}, Part{"c", false, false, true}, Part{"d", false, true}, Bold("e")}},
    };
    for (const Case& c : cases) {
        const std::optional<FlowMail> flow = Flow("<html><head></head><body>" + c.body + "</body></html>");
        ASSERT_TRUE(flow) << c.name;
        EXPECT_EQ(flow->Parts, c.parts) << c.name;
    }
}

TEST(FlowMailTest, RefusesAnythingOutsideItsForm) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"attribute on an inline element", "<body><span class=\"x\">a</span></body>"},
        {"link", "<body><a>a</a></body>"},
        {"font", "<body><font>a</font></body>"},
        {"list", "<body><ul><li>a</li></ul></body>"},
        {"picture", "<body><img src=\"data:image/png;base64,AAAA\">a</body>"},
        {"head element", "<head><style>p{}</style></head><body>a</body>"},
        {"root attribute", "<html dir=\"ltr\"><body>a</body></html>"},
        {"body attribute", "<body class=\"x\">a</body>"},
        {"small font size", "<body style=\"font-size:9px\">a</body>"},
        {"large font size", "<body style=\"font-size:33px\">a</body>"},
        {"font size without px", "<body style=\"font-size:16\">a</body>"},
        {"piece without colon", "<body style=\"color\">a</body>"},
        {"unknown declaration", "<body style=\"margin:0\">a</body>"},
        {"short colour", "<body style=\"color:#abc\">a</body>"},
        {"line height out of range", "<body style=\"line-height:2.6\">a</body>"},
        {"signed line height", "<body style=\"line-height:+1.2\">a</body>"},
        {"font with a serif", "<body style=\"font:16px serif\">a</body>"},
        {"style too long", "<body style=\"color:#000000;" + std::string(250, ' ') + "\">a</body>"},
        {"only spaces", "<body>  <b> </b> <br> </body>"},
        {"empty body", "<body></body>"},
    };
    for (const auto& [name, html] : cases) EXPECT_FALSE(Flow(html)) << name;
}

TEST(FlowMailTest, BodyStyleSetsTheSettings) {
    const std::optional<FlowMail> flow =
        Flow("<html lang=\"fr\"><body lang=\"fr\" style=\" font-size: 16px ; LINE-HEIGHT:1.6;color:#1A2B3C;\">a</body></html>");
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->FontSize, 16);
    EXPECT_DOUBLE_EQ(flow->LineHeight, 1.6);
    EXPECT_EQ(flow->Color, "#1a2b3c");
    const std::optional<FlowMail> font = Flow("<body style=\"font-size:12px;font:18px sans-serif\">a</body>");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->FontSize, 18) << "the later piece wins";
    const std::optional<FlowMail> plain = Flow("<body>a</body>");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->FontSize, 14);
    EXPECT_DOUBLE_EQ(plain->LineHeight, 1.45);
    EXPECT_EQ(plain->Color, "#141826");
}

TEST(FlowMailTest, NodeAndDepthLimits) {
    // Every node counts: 256 spans each holding one text node are 512 nodes.
    EXPECT_TRUE(Flow("<body>" + Repeat("<span>a</span>", 256) + "</body>"));
    EXPECT_FALSE(Flow("<body>" + Repeat("<span>a</span>", 256) + "<!---->" + "</body>"));
    EXPECT_FALSE(Flow("<body>" + Repeat("<span>a</span>", 256) + "b</body>")) << "a text node counts";
    // Depth: the body's children are at 0; 24 nested spans put their text at 24, 25 at 25.
    EXPECT_TRUE(Flow("<body>" + Repeat("<span>", 24) + "a" + Repeat("</span>", 24) + "</body>"));
    EXPECT_FALSE(Flow("<body>" + Repeat("<span>", 25) + "a" + Repeat("</span>", 25) + "</body>"));
}

TEST(FlowMailTest, FragmentKeepsAnEmptyDocumentAndRefusesAttributes) {
    HtmlDocument tree = HtmlDocument::Parse("<body> <b> </b> </body>");
    std::vector<const HtmlNode*> nodes;
    for (const HtmlNode* n = tree.Body()->FirstChild(); n; n = n->NextSibling()) nodes.push_back(n);
    const std::optional<FlowMail> empty = FlowMail::Fragment(nodes);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Parts.empty());
    HtmlDocument styled = HtmlDocument::Parse("<body>a <span style=\"color:red\">b</span></body>");
    nodes.clear();
    for (const HtmlNode* n = styled.Body()->FirstChild(); n; n = n->NextSibling()) nodes.push_back(n);
    EXPECT_FALSE(FlowMail::Fragment(nodes));
}

TEST(FlowMailTest, PartEqualityCountsTwoNotANumbersAsEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ((Part{"a", false, false, false, nan}), (Part{"a", false, false, false, nan}));
    EXPECT_NE((Part{"a"}), (Part{"A"}));
    EXPECT_NE((Part{"a"}), (Part{"a", true}));
}

}  // namespace
}  // namespace tarnwick
