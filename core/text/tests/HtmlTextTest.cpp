#include "text/HtmlText.h"

#include <gtest/gtest.h>

#include "text/Utf16.h"

namespace tarnwick {
namespace {

TEST(HtmlText, RendersTheTextAsABrowserWouldLayItOut) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>  Bonjour   tout\n le monde </p>", "Bonjour tout le monde"},
        {"<p>Un</p><p>Deux</p>", "Un\n\nDeux"},
        {"<div>Un</div><div>Deux</div>", "Un\nDeux"},
        {"Un<br>Deux<br><br>Trois", "Un\nDeux\n\nTrois"},
        {"<ul><li>a</li><li>b</li></ul>", "a\nb"},
        {"Voir <a href=\"https://example.test/x\">le site</a>.", "Voir le site."},
        {"<html><head><title>T</title><style>p{}</style></head><body>Corps<script>x()</script></body></html>",
         "Corps"},
        {"<pre>a  b\n  c</pre>", "a  b\n  c"},
        {"Caf&eacute; &amp; th&#233; &lt;3", "Café & thé <3"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
        {"<b>gras</b> et <i>italique</i>", "gras et italique"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.html;
}

TEST(HtmlText, BrokenMarkupStillGivesItsText) {
    EXPECT_EQ(HtmlToText("<p>ouvert <b>sans fin"), "ouvert sans fin");
    EXPECT_EQ(HtmlToText("</div></p>texte<"), "texte<");
    // Nesting far beyond any real mail (on which the parser is quadratic: minutes for this one) keeps
    // its text.
    std::string deep;
    for (int i = 0; i < 50000; ++i) deep += "<div><b>";
    EXPECT_EQ(HtmlToText("haut" + deep + "fond"), "haut\nfond");
}

// Gumbo computes numeric references in an int that overflows; each of these once left invalid UTF-8, lost
// the reference or turned it into another character.
TEST(HtmlText, ReferencesBeyondTheLastCodePointBecomeTheReplacementCharacter) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"a&#xF6CCCCCC", "a\uFFFD"},
        {"a&#x80000000;b", "a\uFFFDb"},
        {"a&#xFFFFFFFF;b", "a\uFFFDb"},
        {"a&#x100000041;b", "a\uFFFDb"},
        {"a&#4294967328;b", "a\uFFFDb"},
        {"a&#99999999999999999999 b", "a\uFFFD b"},
        // In range, with leading zeros, or not a reference: as the parser reads them.
        {"&#x10FFFF;&#x000000000041;&#65;", "\U0010FFFFAA"},
        {"&#x110000;&#xD800;", "\uFFFD\uFFFD"},
        {"&#;&#x;&#xG", "&#;&#x;&#xG"},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.html;
    EXPECT_EQ(ClampCharacterReferences("sans r\u00E9f\u00E9rence &#233;"), "");
    EXPECT_EQ(ClampCharacterReferences("<a title=\"&#x80000000\">"), "<a title=\"&#xFFFD;\">");
}

TEST(HtmlText, MalformedUtf8BecomesTheReplacementCharacter) {
    const std::string text = HtmlToText("<p>caf\xE9 \xF0\x9F\x98</p>");
    EXPECT_TRUE(IsValidUtf8(text)) << text;
    EXPECT_EQ(text.find('\xE9'), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
