// The prepared page of an HTML mail: what stays, what every image reference becomes, and that nothing
// in it can load or run anything.
#include <gtest/gtest.h>

#include <string>

#include "base/Errors.h"
#include "html/HtmlSelector.h"
#include "html/HtmlTree.h"
#include "PageChecks.h"
#include "ReaderFixtures.h"
#include "reader/MailHtml.h"

namespace tarnwick {
namespace {

using testing::DataUrlText;
using testing::PageFault;
using testing::ReaderFixture;

constexpr std::string_view kGif = MailHtml::kTransparentGif;
constexpr const char* kPng = "data:image/png;base64,iVBORw0KGgo=";

MailDocument Document(std::string html, std::vector<std::pair<std::string, std::string>> images = {}) {
    MailDocument document;
    document.Html = std::move(html);
    for (auto& [key, url] : images) document.Images->Add(key, url);
    return document;
}

// The src of every img of the page, in order.
std::vector<std::string> Sources(const std::string& page) {
    HtmlDocument document = HtmlDocument::Parse(page);
    std::vector<std::string> out;
    for (const HtmlNode* image : HtmlSelector("img").All(*document.DocumentNode()))
        out.push_back(image->Attribute("src") ? *image->Attribute("src") : "(none)");
    return out;
}

std::string Placeholder(const MailHtml& html, int n) { return html.Marker() + std::to_string(n) + "!"; }

TEST(MailHtmlTest, ElementLimitIsExact) {
    auto paragraphs = [](int elements) {  // html, head and body count too
        std::string html;
        for (int i = 3; i < elements; ++i) html += "<p></p>";
        return html;
    };
    EXPECT_NO_THROW(MailHtml(Document(paragraphs(50'000)), false));
    try {
        MailHtml(Document(paragraphs(50'001)), false);
        ADD_FAILURE() << "no failure";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Document trop complexe.");
    }
}

TEST(MailHtmlTest, ImageReferencesBecomeInlineDataPlaceholdersOrTheGif) {
    struct Case {
        std::string src;
        std::string expected;  // "P0": placeholder 0; "GIF"; otherwise the exact src
        std::string remote;    // the listed address for a placeholder
        int blocked;
    } cases[] = {
        {"CID:logo%40shop.example", kPng, "", 0},
        {" logo.png ", kPng, "", 0},  // a Content-Location key
        {"cid:missing", "GIF", "", 0},
        {"https://img.example/a.png", "P0", "https://img.example/a.png", 0},
        {"http://img.example/a.png?x=1", "P0", "https://img.example/a.png?x=1", 0},
        {"HTTP://img.example/a.png", "P0", "https://img.example/a.png", 0},
        {"//img.example/a.png", "P0", "https://img.example/a.png", 0},
        {"https://img.example:443/a b.png", "P0", "https://img.example/a%20b.png", 0},
        {"https://img.example:8443/a.png", "GIF", "", 0},
        {"https://user@img.example/a.png", "GIF", "", 0},
        {"ftp://img.example/a.png", "GIF", "", 0},
        {"a.png", "GIF", "", 0},
        {"javascript:alert(1)", "GIF", "", 0},
        {"https://img.example/" + std::string(8'200, 'a'), "GIF", "", 0},
        {"https://t.example/x/pixel.gif", "GIF", "", 1},
        {"https://t.example/abc/wf/open?u=1", "GIF", "", 1},
        {kPng, kPng, "", 0},
        {"data:image/tiff;base64,AAAA", "GIF", "", 0},
        {"data:text/html;base64,PHNjcmlwdD4=", "GIF", "", 0},
        {"data:image/svg+xml;base64,@@@@", "GIF", "", 0},
        {"data:image/png,rawbytes", "GIF", "", 0},
    };
    for (const Case& c : cases) {
        const MailHtml html(Document("<img src=\"" + c.src + "\">",
                                     {{"cid:logo@SHOP.example", kPng}, {"logo.png", kPng}}),
                            false);
        const std::vector<std::string> sources = Sources(html.Html());
        ASSERT_EQ(sources.size(), 1u) << c.src;
        const std::string expected = c.expected == "P0" ? Placeholder(html, 0) : c.expected == "GIF" ? std::string(kGif) : c.expected;
        EXPECT_EQ(sources[0], expected) << c.src;
        EXPECT_EQ(html.Remote(), c.remote.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.remote}) << c.src;
        EXPECT_EQ(html.Blocked(), c.blocked) << c.src;
    }
}

TEST(MailHtmlTest, RemoteImagesAreListedOnceAndAtMostAHundred) {
    std::string body = "<img src='https://img.example/same.png'><img src='http://img.example/same.png'>";
    for (int i = 0; i < 101; ++i) body += "<img src='https://img.example/" + std::to_string(i) + ".png'>";
    const MailHtml html(Document(body), false);
    const std::vector<std::string> sources = Sources(html.Html());
    ASSERT_EQ(sources.size(), 103u);
    EXPECT_EQ(sources[0], Placeholder(html, 0));
    EXPECT_EQ(sources[1], Placeholder(html, 0));  // the http form is the same address
    EXPECT_EQ(sources[100], Placeholder(html, 99));
    EXPECT_EQ(sources[101], kGif);
    EXPECT_EQ(html.Remote().size(), 100u);
    EXPECT_EQ(html.Remote()[1], "https://img.example/0.png");
}

TEST(MailHtmlTest, HiddenAndTinyImagesCountAsBlockedPixels) {
    const MailHtml html(Document("<div style='display:none'><p><img src='https://img.example/h.png'></p></div>"
                                 "<img src='https://img.example/one.png' width=1 height=1>"
                                 "<img src='https://img.example/ok.png' width=2 height=3>"
                                 "<table style='DISPLAY:none !important'><tr><td background='https://img.example/bg.png'>x</td></tr></table>"),
                        true);
    EXPECT_EQ(html.Blocked(), 3);
    EXPECT_EQ(html.Remote(), std::vector<std::string>{"https://img.example/ok.png"});
}

TEST(MailHtmlTest, LazyImagesSourceSetsAndPictures) {
    const MailHtml html(Document("<img src='data:image/gif;base64,R0lGODlhAQABAAAAACw=' data-src='https://img.example/lazy.png'>"
                                 "<img data-original='https://img.example/original.png'>"
                                 "<img srcset=' https://img.example/small.png 1x, https://img.example/big.png 2x'>"
                                 "<img data-srcset='https://img.example/data-set.png,'>"
                                 "<picture><source srcset='https://img.example/source.webp'><img alt=p></picture>"
                                 "<img src='https://img.example/kept.png' data-src='https://img.example/ignored.png'>"),
                        false);
    EXPECT_EQ(html.Remote(), (std::vector<std::string>{"https://img.example/lazy.png", "https://img.example/original.png",
                                                       "https://img.example/small.png", "https://img.example/data-set.png",
                                                       "https://img.example/source.webp", "https://img.example/kept.png"}));
    EXPECT_EQ(html.Html().find("srcset"), std::string::npos);
    EXPECT_EQ(html.Html().find("data-src"), std::string::npos);
}

TEST(MailHtmlTest, InlineSvgBecomesAStaticImage) {
    const MailHtml html(Document("<p><svg width='20' height='10' class='logo' id='s' style='color:red' onload='x()'>"
                                 "<script>x()</script><path d='M0 0h20v10z' fill='red'/></svg></p>"
                                 "<div><svg><foreignObject><p>html</p></foreignObject></svg></div>"),
                        false);
    HtmlDocument page = HtmlDocument::Parse(html.Html());
    const std::vector<HtmlNode*> images = HtmlSelector("img").All(*page.DocumentNode());
    ASSERT_EQ(images.size(), 1u);
    const HtmlNode& image = *images[0];
    ASSERT_TRUE(image.Attribute("src")->starts_with("data:image/svg+xml;base64,"));
    EXPECT_EQ(*image.Attribute("width"), "20");
    EXPECT_EQ(*image.Attribute("height"), "10");
    EXPECT_EQ(*image.Attribute("class"), "logo");
    EXPECT_EQ(*image.Attribute("id"), "s");
    EXPECT_EQ(*image.Attribute("style"), "color:red");
    const std::string svg = DataUrlText(*image.Attribute("src"));
    EXPECT_NE(svg.find("<path d=\"M0 0h20v10z\" fill=\"red\"/>"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("script"), std::string::npos);
    EXPECT_EQ(HtmlSelector("svg, foreignObject").First(*page.DocumentNode()), nullptr);
    EXPECT_EQ(HtmlSelector("div").First(*page.DocumentNode())->InnerHtml(), "");
    EXPECT_GT(html.InlineSize(), 0);
}

TEST(MailHtmlTest, ElementsAndAttributesKeepToTheAllowedSets) {
    const MailHtml html(Document("<form action='https://x.example/'><p>Dans le formulaire</p><label>L</label></form>"
                                 "<script>alert(1)</script><iframe src='https://x.example/'><p>cadre</p></iframe>"
                                 "<a href='https://x.example/' style='color:red' target=_blank onclick='x()'>lien</a>"
                                 "<p><o:p>office</o:p></p><object><p>objet</p></object><button><b>bouton</b></button>"),
                        false);
    HtmlDocument page = HtmlDocument::Parse(html.Html());
    EXPECT_EQ(page.Body()->InnerHtml(),
              "<p>Dans le formulaire</p>L<a style=\"color:red\">lien</a><p>office</p><b>bouton</b>");
}

TEST(MailHtmlTest, DarkModeRulesNeverApplyAndLightOnesAlways) {
    const MailHtml html(Document("<style>@media ( prefers-color-scheme : dark ) { p { color: white } }"
                                 "@media (PREFERS-COLOR-SCHEME: LIGHT) { p { color: black } }</style>"
                                 "<style media='(prefers-color-scheme: dark)'>p{color:grey}</style>"
                                 "<style>@font-face { font-family: F; src: url(https://f.example/f.woff) } p{}</style>"),
                        false);
    EXPECT_NE(html.Html().find("@media (max-width:0px) { p { color: white } }"), std::string::npos) << html.Html();
    EXPECT_NE(html.Html().find("@media (min-width:0px) { p { color: black } }"), std::string::npos);
    EXPECT_NE(html.Html().find("<style media=\"(max-width:0px)\">"), std::string::npos);
    EXPECT_EQ(html.Html().find("font-face"), std::string::npos);
    EXPECT_TRUE(html.Remote().empty());
    // The base style sheet comes first in the head.
    EXPECT_TRUE(html.Html().starts_with("<!doctype html><html><head><style>html{color-scheme:only light!important;"));
}

// Outside CSS that hides references from a plain search for url(), or breaks out of its quotes.
TEST(MailHtmlTest, CssCannotReachTheNetworkOrLeaveItsQuotes) {
    struct Case {
        const char* style;
        const char* expected;
    } cases[] = {
        {"background:url( \"https://i.example/a.png\" )", "background:url('P0')"},
        {"background:u\\72l(https://i.example/a.png)", "background:url('P0')"},
        {"background:\\75 \\52 \\6c(https://i.example/a.png)", "background:url('P0')"},
        {"background:url(https://i.example/a.png", "background:x-url(https://i.example/a.png"},
        {"background-image:image-set(\"https://i.example/a.png\" 1x)", "background-image:"},
        {"background-image:-webkit-image-set('https://i.example/a.png' 1x), red", "background-image:, red"},
        {"background-image:image-set(url(https://i.example/a.png) 1x)", "background-image:image-set(url('P0') 1x)"},
        {"background:url(\"data:image/png;base64,AA');background:url('https://i.example/b.png\")",
         "background:url('GIF')"},
        {"background:url(data:image/png;base64,AAAA)", "background:url('data:image/png;base64,AAAA')"},
        {"background:url('data:image/png;base64,A A')", "background:url('GIF')"},
        {"content:'\\\\72'", "content:'\\\\72'"},  // an escaped backslash stays as it is
    };
    for (const Case& c : cases) {
        std::string attribute;
        for (char ch : std::string_view(c.style)) attribute += ch == '"' ? "&quot;" : ch == '&' ? "&amp;" : std::string(1, ch);
        const MailHtml html(Document("<p style=\"" + attribute + "\">x</p>"), false);
        HtmlDocument page = HtmlDocument::Parse(html.Html());
        std::string expected = c.expected;
        if (const auto at = expected.find("P0"); at != std::string::npos) expected.replace(at, 2, Placeholder(html, 0));
        if (const auto at = expected.find("GIF"); at != std::string::npos) expected.replace(at, 3, kGif);
        EXPECT_EQ(*HtmlSelector("p").First(*page.DocumentNode())->Attribute("style"), expected) << c.style;
    }
    const MailHtml sheet(Document("<style>@import url(https://i.example/a.css); @import 'https://i.example/b.css';"
                                  "@\\69mport \"https://i.example/c.css\" screen; p{color:red}"
                                  "</\\73tyle><script>alert(1)</script></style>"),
                         false);
    EXPECT_TRUE(sheet.Remote().empty());
    EXPECT_EQ(sheet.Html().find("@import"), std::string::npos) << sheet.Html();
    EXPECT_EQ(PageFault(sheet.Html()), "");
    EXPECT_EQ(HtmlSelector("script").First(*HtmlDocument::Parse(sheet.Html()).DocumentNode()), nullptr);
}

TEST(MailHtmlTest, RenderFillsPlaceholdersWithinItsBudget) {
    const MailHtml html(Document("<img src='https://i.example/0.png'><img src='https://i.example/1.png'>"
                                 "<img src='https://i.example/2.png'><p style='background:url(https://i.example/0.png)'>x</p>"),
                        false);
    ASSERT_EQ(html.Remote().size(), 3u);
    EXPECT_EQ(Sources(html.Render()), (std::vector<std::string>(3, std::string(kGif))));
    const std::string big(MailHtml::kRenderBudget / 2, 'A');
    const std::string image = "data:image/png;base64," + big.substr(22);
    const std::unordered_map<std::int32_t, std::string> images = {{0, kPng}, {1, image}, {2, image}};
    const std::string page = html.Render(&images);
    EXPECT_EQ(Sources(page), (std::vector<std::string>{kPng, image, std::string(kGif)}));
    EXPECT_NE(page.find("background:url('" + std::string(kPng) + "')"), std::string::npos);
    EXPECT_EQ(page.find(html.Marker()), std::string::npos);
    // A page without remote images is given back as it is.
    const MailHtml plain(Document("<p>x</p>"), false);
    EXPECT_EQ(plain.Render(&images), plain.Html());
}

TEST(MailHtmlTest, SignatureFragmentCleansLinksImagesAndStyles) {
    EXPECT_EQ(MailHtml::SignatureFragment(
                  "<p style='color:red'>Jean <a href='javascript:alert(1)'>script</a> "
                  "<a href='mailto:j@x.example' onclick='x()'>écrire</a> <a href='tel:+33 1'>appeler</a></p>"
                  "<img src='http://x.example/a.png' alt=a><img src='https://x.example/b.png'>"
                  "<div style='background:url(https://x.example/t.png)'>fond</div>"
                  "<div style='background:u\\72l(https://x.example/t.png'>fond2</div>"
                  "<style>p{}</style><script>x()</script><form><p>perdu</p></form>"),
              "<p style=\"color:red\">Jean <a>script</a> <a href=\"mailto:j@x.example\">écrire</a> "
              "<a href=\"tel:+33 1\">appeler</a></p><img alt=\"a\"><img src=\"https://x.example/b.png\">"
              "<div>fond</div><div>fond2</div>");
}

TEST(MailHtmlTest, RisksAreCollectedFromTheUntouchedTree) {
    const MailHtml html(Document("<form><input type=password></form><a href='https://evil.example/'>https://bank.example</a>"), false);
    EXPECT_EQ(html.Risk(), MailRisk::Password | MailRisk::MisleadingLink);
    EXPECT_EQ(html.Html().find("evil"), std::string::npos);
    EXPECT_EQ(MailHtml(Document(std::string()), false).Risk(), MailRisk::None);
}

TEST(MailHtmlTest, HostileFixturePageIsInertAndReadsBackAsItself) {
    for (const char* fixture : {"html/hostile.html", "html/newsletter.html"}) {
        const MailHtml html(Document(ReaderFixture(fixture), {{"cid:logo", kPng}}), true);
        EXPECT_EQ(PageFault(html.Render()), "") << fixture;
        for (const std::string& page : {html.Html(), html.Render()}) {
            HtmlDocument again = HtmlDocument::Parse(page);
            EXPECT_EQ("<!doctype html>" + again.Root()->OuterHtml(), page) << fixture;
        }
        for (const std::string& address : html.Remote()) EXPECT_TRUE(address.starts_with("https://")) << address;
    }
    const MailHtml hostile(Document(ReaderFixture("html/hostile.html")), true);
    EXPECT_EQ(hostile.Risk(), MailRisk::Password | MailRisk::MisleadingLink);
    // The style element's text that spelled its own end tag stays text of that element.
    EXPECT_NE(hostile.Html().find("<\\/style><script>"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
