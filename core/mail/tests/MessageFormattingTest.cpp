#include "mail/MessageFormatting.h"

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

using F = MessageFormatting;

F With(const std::u16string& text, Bytes bytes) {
    F f;
    EXPECT_TRUE(f.RestoreSnapshot(text, bytes));
    return f;
}

// One edit of the text and the list it leaves.
struct EditCase {
    const char* name;
    std::u16string before;
    Bytes styles;
    std::u16string after;
    std::optional<std::uint8_t> style;
    std::optional<std::ptrdiff_t> limit;
    Bytes expected;
};

TEST(MessageFormatting, ReplaceKeepsOneBytePerUnitAndInheritsTheNeighboursStyle) {
    const std::vector<EditCase> cases = {
        {"typing at the end continues the style before", u"ab", {1, 1}, u"abx", {}, {}, {1, 1, 1}},
        {"typing inside a run takes the byte before", u"ab", {1, 2}, u"axb", {}, 1, {1, 1, 2}},
        {"typing after a line feed takes the byte after", u"a\nb", {0, 0, 4}, u"a\nxb", {}, {}, {0, 0, 4, 4}},
        {"typing after a final line feed is plain", u"a\n", {1, 1}, u"a\nx", {}, {}, {1, 1, 0}},
        {"typing at the very start takes the first byte", u"ab", {2, 0}, u"xab", {}, {}, {2, 2, 0}},
        {"a given style wins", u"ab", {1, 1}, u"abx", std::uint8_t{0}, {}, {1, 1, 0}},
        {"a deletion removes the middle", u"abcd", {1, 2, 4, 8}, u"ad", {}, {}, {1, 8}},
        {"a replaced selection takes the byte before it", u"abcd", {1, 2, 4, 8}, u"aXYd", {}, {}, {1, 1, 1, 8}},
        // "aa" + "a": without the caret as bound the common prefix would put the new "a" last.
        {"the caret bounds the prefix", u"aa", {1, 2}, u"aaa", {}, 1, {1, 1, 2}},
        {"the unbounded prefix appends", u"aa", {1, 2}, u"aaa", {}, {}, {1, 2, 2}},
        {"a pending style fills an empty list", u"ab", {}, u"abc", std::uint8_t{2}, {}, {0, 0, 2}},
        {"plain typing into an empty list stores nothing", u"ab", {}, u"abc", {}, {}, {}},
        {"an emoji is two units of one style", u"a", {1}, u"a😀", {}, {}, {1, 1, 1}},
        {"equal texts change nothing", u"ab", {1, 2}, u"ab", std::uint8_t{4}, {}, {1, 2}},
    };
    for (const EditCase& c : cases) {
        F f = With(c.before, c.styles);
        f.Replace(c.before, c.after, c.style, c.limit);
        EXPECT_EQ(f.Styles(), c.expected) << c.name;
    }
}

TEST(MessageFormatting, ApplyTogglesFlagsAndZeroClears) {
    F f;
    f.Apply(4, 1, 3, F::Bold, true);
    EXPECT_EQ(f.Styles(), (Bytes{0, 1, 1, 0})) << "the first style fills the list";
    f.Apply(4, 0, 4, F::Italic, true);
    EXPECT_EQ(f.Styles(), (Bytes{2, 3, 3, 2}));
    f.Apply(4, 1, 2, F::Bold, false);
    EXPECT_EQ(f.Styles(), (Bytes{2, 2, 3, 2})) << "off clears only its own bit";
    f.Apply(4, 2, 9, 0, true);
    EXPECT_EQ(f.Styles(), (Bytes{2, 2, 0, 0})) << "flag 0 clears everything; the end stays inside the list";
    EXPECT_EQ(f.At(-1), 0);
    EXPECT_EQ(f.At(1), 2);
    EXPECT_EQ(f.At(4), 0);
}

TEST(MessageFormatting, SnapshotsAreAcceptedOnlyWhenTheyFitTheText) {
    const std::u16string pair = u"a😀";  // 'a', high surrogate, low surrogate
    struct Case {
        const char* name;
        std::u16string text;
        Bytes bytes;
        bool valid;
    } cases[] = {
        {"empty means plain", u"abc", {}, true},
        {"one byte per unit", u"abc", {0, 63, 1}, true},
        {"too short", u"abc", {0, 1}, false},
        {"too long", u"abc", {0, 1, 2, 3}, false},
        {"a byte of 64", u"abc", {0, 64, 0}, false},
        {"a pair of one style", pair, {0, 5, 5}, true},
        {"a pair split in two styles", pair, {0, 5, 1}, false},
        {"a low surrogate first is only a unit", u"\xDC00" u"b", {3, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(F::ValidSnapshot(c.text, c.bytes), c.valid) << c.name;
        F f = With(u"abc", {1, 1, 1});
        EXPECT_EQ(f.RestoreSnapshot(c.text, c.bytes), c.valid) << c.name;
        EXPECT_EQ(f.Styles(), c.valid ? c.bytes : (Bytes{1, 1, 1})) << c.name << ": a refused snapshot leaves the list";
    }
}

TEST(MessageFormatting, RestoreReadsTheCommentOfARenderedDraft) {
    const std::string text = "Gras et\nrien";
    Bytes styles(12, 0);
    styles[0] = styles[1] = styles[2] = styles[3] = F::Bold;
    const auto html = F::Render(text, styles, std::nullopt, true, std::nullopt);
    ASSERT_TRUE(html);
    F back;
    EXPECT_TRUE(back.Restore(ToUtf16(text), html));
    EXPECT_EQ(back.Styles(), styles);

    const std::string comment = "<!--tarnwick-format:AQE=-->";  // two bytes of 1
    struct Case {
        const char* name;
        std::u16string text;
        std::optional<std::string> html;
        bool restored;
    } cases[] = {
        {"exact length", u"ab", "<div>" + comment + "</div>", true},
        {"one line feed more", u"a\n\n", "<div>" + comment + "</div>", true},
        {"one character more without a line feed", u"abc", comment, false},
        {"two characters more", u"ab\n\n", comment, false},
        {"no html", u"ab", std::nullopt, false},
        {"no comment", u"ab", "<div>ab</div>", false},
        {"unclosed", u"ab", "<!--tarnwick-format:AQE=", false},
        {"empty payload", u"ab", "<!--tarnwick-format:-->", false},
        {"not Base64", u"ab", "<!--tarnwick-format:A*E=-->", false},
        {"oversized payload", u"ab", "<!--tarnwick-format:" + std::string(12, 'A') + "-->", false},
        {"bytes above 63", u"ab", "<!--tarnwick-format:QEA=-->", false},
    };
    for (const Case& c : cases) {
        F f = With(c.text, {});
        EXPECT_EQ(f.Restore(c.text, c.html), c.restored) << c.name;
        if (!c.restored) {
            EXPECT_TRUE(f.Empty()) << c.name;
        }
    }
    F f;
    ASSERT_TRUE(f.Restore(u"a\n\n", "<div>" + comment + "</div>"));
    EXPECT_EQ(f.Styles(), (Bytes{1, 1, 0})) << "the added line feed is plain";
}

TEST(MessageFormatting, RunsBecomeSpansAndPhotosImages) {
    // "ab\ncd" with "b" bold+underline and "cd" highlighted.
    Bytes styles{0, F::Bold | F::Underline, 0, F::Highlight, F::Highlight};
    EXPECT_EQ(F::Render("ab\ncd", styles, std::nullopt, false, std::nullopt),
              "<div style=\"white-space:pre-wrap\">a<span style=\"font-weight:bold;text-decoration: underline;\">b"
              "</span><br><span style=\"background-color:#ffea83;color:#171717;\">cd</span></div>");
    F::PhotoTable photos{{u'\uE000', {"id@x", 80}}};
    EXPECT_EQ(F::Render("a\xEE\x80\x80<", std::nullopt, std::nullopt, true, photos),
              "<div style=\"white-space:pre-wrap\">a<img src=\"cid:id@x\" width=\"80\" "
              "style=\"max-width:100%;height:auto\" alt=\"Photo\">&lt;<!--tarnwick-format:AAAA--></div>");
    // Styles count UTF-16 units: "é😀" is 3 units.
    EXPECT_NO_THROW(F::Render("é😀", Bytes{1, 2, 2}, std::nullopt, false, std::nullopt));
    EXPECT_THROW(F::Render("é😀", Bytes{1, 2}, std::nullopt, false, std::nullopt), ArgumentException);
}

TEST(MessageFormatting, RenderSpansInTheFixedOrderOfTheStyles) {
    const std::string open = "<div style=\"white-space:pre-wrap\">";
    struct Case {
        std::string text;
        Bytes styles;
        std::optional<std::string> html;
    } cases[] = {
        {"a", {0}, std::nullopt},
        {"a", {F::Bold | F::Underline}, open + "<span style=\"font-weight:bold;text-decoration: underline;\">a</span></div>"},
        {"a", {63}, open + "<span style=\"font-weight:bold;font-style:italic;font-size:20px;"
                            "background-color:#ffea83;color:#171717;text-decoration: underline line-through;\">a</span></div>"},
        {"<é\n", {F::Strikethrough, F::Strikethrough, 0},
         open + "<span style=\"text-decoration: line-through;\">&lt;&#233;</span><br></div>"},
    };
    for (const Case& c : cases) EXPECT_EQ(F::Render(c.text, c.styles, std::nullopt, false, std::nullopt), c.html) << c.text;
}

TEST(MessageFormatting, NothingToFormatLeavesPlainTextOrTheSignature) {
    EXPECT_EQ(MessageFormatting::Render("texte", Bytes(5, 0), std::nullopt, false, std::nullopt), std::nullopt);
    SignatureBlock plain{"\n\n-- \nAlice", std::nullopt};
    EXPECT_EQ(MessageFormatting::Render("Salut\n\n-- \nAlice", std::nullopt, plain, false, std::nullopt), std::nullopt);
    SignatureBlock html{"\n\nAlice", "<b>Alice</b>"};
    EXPECT_EQ(MessageFormatting::Render("Salut\n\nAlice", std::nullopt, html, false, std::nullopt),
              "<div>Salut<br><br><div class=\"tarnwick-signature\"><b>Alice</b></div></div>");
    // With styles the signature's plain text is swapped for its HTML inside the styled body.
    EXPECT_EQ(MessageFormatting::Render("Oui\n\nAlice", Bytes{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, html, false, std::nullopt),
              "<div style=\"white-space:pre-wrap\"><span style=\"font-weight:bold;\">Oui</span>"
              "<br><br><div class=\"tarnwick-signature\"><b>Alice</b></div></div>");
}

TEST(SignatureBlock, EscapeMarkupLineEndsAndReferences) {
    EXPECT_EQ(SignatureBlock::Escape("a<b>&\"'\r\nc\rd"), "a&lt;b&gt;&amp;&quot;&#39;<br>c<br>d");
    EXPECT_EQ(SignatureBlock::Escape("é\xC2\xA0😀€"), "&#233;&#160;&#128512;€");
    EXPECT_EQ(SignatureBlock::Escape("x\xFFy"), "x\xEF\xBF\xBDy");  // malformed UTF-8 becomes U+FFFD
}

}  // namespace
}  // namespace tarnwick
