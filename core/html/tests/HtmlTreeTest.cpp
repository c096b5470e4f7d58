// The mutable tree must read back as itself: whatever it writes, parsed again, gives the same tree.
#include <gtest/gtest.h>

#include <string>

#include "base/Errors.h"
#include "html/HtmlSelector.h"
#include "html/HtmlTree.h"

namespace tarnwick {
namespace {

// One line per node, indented by depth: kind, namespace, name, attributes, text.
void Dump(const HtmlNode& node, int depth, std::string& out) {
    for (const HtmlNode* child = node.FirstChild(); child != nullptr; child = child->NextSibling()) {
        out.append(std::size_t(depth) * 2, ' ');
        switch (child->Kind()) {
            case HtmlNodeKind::Element:
                out += "<" + std::to_string(int(child->Namespace())) + ":" + child->LocalName();
                for (const HtmlAttribute& a : child->Attributes()) out += " " + a.QualifiedName() + "=[" + a.Value + "]";
                out += ">\n";
                Dump(*child, depth + 1, out);
                break;
            case HtmlNodeKind::Text: out += "\"" + child->Data() + "\"\n"; break;
            case HtmlNodeKind::Comment: out += "<!--" + child->Data() + "-->\n"; break;
            case HtmlNodeKind::Document: break;
        }
    }
}

std::string Dump(HtmlDocument& document) {
    std::string out;
    Dump(*document.DocumentNode(), 0, out);
    return out;
}

std::string Serialize(HtmlDocument& document) { return "<!doctype html>" + document.DocumentNode()->OuterHtml(); }

TEST(HtmlTreeTest, WrittenTreeParsesBackToTheSameTree) {
    const char* cases[] = {
        "<p>a &amp; b &lt;c&gt; \"d\" &nbsp;e</p>",
        "<p title='say \"hi\" &amp; <b>'>x</p>",
        "<pre>\n\nkeeps its second line feed</pre><textarea>\nx</textarea>",
        "<style>p > a { content: \"<&>\" }</style><script>if (a < b && c) {}</script>",
        "<!-- a comment --><p>x<!--inner--></p>",
        ("<svg viewBox='0 0 10 10'><linearGradient id=g><stop offset=0 /></linearGradient>"
         "<use xlink:href='#g'/><foreignObject><p>html</p></foreignObject></svg>"),
        "<math><mi>x</mi></math>",
        "<table><tr><td>1<td>2</table>",
        "<p><o:p>office</o:p><v:roundrect arcsize=1>x</v:roundrect></p>",
        "<img src=a.png alt=x><br><hr><input value=1><wbr>",
        "<template><p>inside</p></template>",
        "<b><i>misnested</b> text</i>",
        "<p>caf\xC3\xA9 \xF0\x9F\x98\x80</p>",
        "<p id=\"a\tb\nc\">x</p>",
    };
    for (const char* html : cases) {
        HtmlDocument first = HtmlDocument::Parse(html);
        const std::string written = Serialize(first);
        HtmlDocument second = HtmlDocument::Parse(written);
        EXPECT_EQ(Dump(first), Dump(second)) << html << "\nwritten: " << written;
        EXPECT_EQ(written, Serialize(second)) << html;
    }
}

// Gumbo's int overflows on references beyond U+10FFFF ("&" or "A" for these, once): the tree holds U+FFFD
// in text and attribute alike.
TEST(HtmlTreeTest, ReferencesBeyondTheLastCodePointReadAsTheReplacementCharacter) {
    HtmlDocument document = HtmlDocument::Parse("<p title=\"&#x100000041;\">&#xFFFFFFFF;&#4294967328;</p>");
    EXPECT_EQ(Dump(document), "<0:html>\n  <0:head>\n  <0:body>\n    <0:p title=[\uFFFD]>\n      \"\uFFFD\uFFFD\"\n");
}

TEST(HtmlTreeTest, NamesCarryTheirNamespaceAndCase) {
    HtmlDocument document = HtmlDocument::Parse(
        "<svg viewBox='0 0 1 1' xmlns:xlink='http://www.w3.org/1999/xlink'><clipPath/><a xlink:href='#x'/></svg><o:p/>");
    const auto elements = document.Elements();
    ASSERT_GE(elements.size(), 7u);
    const HtmlNode* svg = HtmlSelector("svg").First(*document.DocumentNode());
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->Namespace(), HtmlNamespace::Svg);
    EXPECT_NE(svg->Attribute("viewBox"), nullptr);
    EXPECT_NE(svg->Attribute("xmlns:xlink"), nullptr);
    EXPECT_EQ(svg->FirstChild()->LocalName(), "clipPath");
    EXPECT_NE(svg->LastChild()->Attribute("xlink:href"), nullptr);
    EXPECT_EQ(document.Body()->LastChild()->LocalName(), "o:p");
    EXPECT_EQ(document.Body()->LastChild()->Namespace(), HtmlNamespace::Html);
}

TEST(HtmlTreeTest, RawTextSetByCodeCannotCloseItsElement) {
    HtmlDocument document = HtmlDocument::Parse("<style></style>");
    HtmlNode* style = HtmlSelector("style").First(*document.DocumentNode());
    style->SetTextContent("a{}</STYLE><script>alert(1)</script>");
    const std::string written = Serialize(document);
    HtmlDocument again = HtmlDocument::Parse(written);
    EXPECT_EQ(HtmlSelector("script").First(*again.DocumentNode()), nullptr) << written;
    EXPECT_EQ(HtmlSelector("style").First(*again.DocumentNode())->TextContent(), "a{}<\\/STYLE><script>alert(1)</script>");
}

TEST(HtmlTreeTest, EditsKeepEarlierSnapshotsUsable) {
    HtmlDocument document = HtmlDocument::Parse("<div id=a><p id=b>1</p><p id=c>2</p></div><p id=d>3</p>");
    const std::vector<HtmlNode*> snapshot = document.Elements();
    HtmlNode* a = HtmlSelector("#a").First(*document.DocumentNode());
    HtmlNode* c = HtmlSelector("#c").First(*document.DocumentNode());
    HtmlNode* d = HtmlSelector("#d").First(*document.DocumentNode());
    HtmlDocument::InsertBefore(document.Body(), c, a);  // moved out in front of its old parent
    HtmlDocument::Remove(a);                              // goes with b
    HtmlNode* e = document.CreateElement("span");
    e->SetAttribute("class", "x y");
    e->SetTextContent("new");
    HtmlDocument::Prepend(d, e);
    EXPECT_EQ(document.Body()->InnerHtml(), "<p id=\"c\">2</p><p id=\"d\"><span class=\"x y\">new</span>3</p>");
    // Every element of the snapshot can still be read, also those that left the tree.
    std::string ids;
    for (const HtmlNode* element : snapshot)
        if (const std::string* id = element->Attribute("id")) ids += *id;
    EXPECT_EQ(ids, "abcd");
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(a->FirstChild()->Attribute("id") != nullptr, true);
    EXPECT_EQ(d->TextContent(), "new3");
    EXPECT_TRUE(d->RemoveAttribute("id"));
    EXPECT_FALSE(d->HasAttribute("id"));
}

TEST(HtmlTreeTest, DeepNestingIsWalkedWithoutRecursion) {
    std::string html;
    for (int i = 0; i < 20'000; ++i) html += "<span>";
    html += "deep";
    HtmlDocument document = HtmlDocument::Parse(html);
    EXPECT_EQ(document.Elements().size(), 20'003u);
    EXPECT_EQ(document.Body()->TextContent(), "deep");
    const std::string written = document.Root()->OuterHtml();
    EXPECT_NE(written.find("deep</span></span>"), std::string::npos);
}

TEST(HtmlTreeTest, SelectorsMatchTypesClassesIdsAndAttributes) {
    HtmlDocument document = HtmlDocument::Parse(
        "<div class='box main'><picture><source srcset='a.png 1x'><source media=x><IMG id=i src=b.png></picture>"
        "<p class=main><a href=x>link</a></p></div><span class=boxy></span>");
    const HtmlNode& scope = *document.DocumentNode();
    struct Case {
        const char* selector;
        std::size_t count;
    } cases[] = {
        {"*", 11},         {"img", 1},          {"source[srcset]", 1}, {"source[media=x]", 1}, {"[src='b.png']", 1},
        {".main", 2},      {".box", 1},         {"div.box.main", 1},   {"#i", 1},              {"div a", 1},
        {"div > a", 0},    {"p > a", 1},        {"picture img, a", 2}, {"span.box", 0},        {"body > div > p", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlSelector(c.selector).All(scope).size(), c.count) << c.selector;
    for (const char* bad : {"", "a[", "p >", "> p", "a::before", "a:hover", "p,"})
        EXPECT_THROW(HtmlSelector{bad}, ArgumentException) << bad;
}

}  // namespace
}  // namespace tarnwick
