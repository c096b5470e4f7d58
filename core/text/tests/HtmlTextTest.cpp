#include "text/HtmlText.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwick
