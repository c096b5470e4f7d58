#include "mail/MessageFormatting.h"

#include <gtest/gtest.h>

#include "base/Errors.h"

namespace tarnwick {
namespace {

TEST(MessageFormatting, RunsBecomeSpansAndPhotosImages) {
    using F = MessageFormatting;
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
