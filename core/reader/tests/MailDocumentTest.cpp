#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Bytes.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "reader/InlineImageJson.h"
#include "reader/MailDocument.h"
#include "reader/MailHtml.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

Bytes Fixture(const char* name) {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    std::ifstream in(std::filesystem::path(root ? root : ".") / "core/reader/tests/mail" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    EXPECT_FALSE(s.empty()) << name;
    return Bytes(s.begin(), s.end());
}

MailDocument Read(const std::string& source) {
    return MailDocument::FromSource(std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
}

std::vector<std::string> Keys(const MailDocument& d) {
    std::vector<std::string> keys;
    for (const auto& [key, url] : *d.Images) keys.push_back(key);
    return keys;
}

// A multipart/related message with an HTML body and one image part per given header block.
std::string RelatedMessage(const std::vector<std::string>& imageHeaders, const std::string& content = "aGVsbG8=") {
    std::string m =
        "From: a@example.test\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Images</p>\r\n";
    for (const std::string& headers : imageHeaders)
        m += "--b\r\n" + headers + "Content-Transfer-Encoding: base64\r\n\r\n" + content + "\r\n";
    return m + "--b--\r\n";
}

TEST(MailDocument, ImagesByContentIdAndLocation) {
    MailDocument d = MailDocument::FromSource(Fixture("related-images.eml"));
    EXPECT_EQ(d.Text, "Bonjour en texte");
    ASSERT_TRUE(d.Html);
    EXPECT_NE(d.Html->find("cid:logo@shop"), std::string::npos);
    EXPECT_EQ(d.PreviewNotice, std::nullopt);
    // The first part of a Content-ID stays; the capital subtype is accepted and kept as written;
    // TIFF and a part with neither Content-ID nor location are left out.
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"cid:logo@shop", "banner.png"}));
    EXPECT_EQ(*d.Images->Find("cid:logo@shop"), "data:image/png;base64,aGVsbG8=");
    const std::string* banner = d.Images->Find("banner.png");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->starts_with("data:image/")) << *banner;
    EXPECT_TRUE(banner->ends_with(";base64,YmFubmVy")) << *banner;
}

TEST(MailDocument, TextAndImagesNeedTheRightBodies) {
    MailDocument plain = MailDocument::FromSource(Fixture("text-only-with-image.eml"));
    EXPECT_EQ(plain.Text, "Voici la photo.");
    EXPECT_EQ(plain.Html, std::nullopt);
    EXPECT_TRUE(plain.Images->empty());  // no HTML, no inline images

    MailDocument html = MailDocument::FromSource(Fixture("html-only.eml"));
    EXPECT_EQ(html.Text, "Premier\n\nSecond paragraphe");
    ASSERT_TRUE(html.Html);
}

// A text part in Latin-1 without a charset (as old mailers write them) is not UTF-8, so it reads as
// windows-1252: the document, its previews and search hold its letters as valid UTF-8.
TEST(MailDocument, TextWithoutItsCharsetBecomesValidUtf8) {
    const Bytes raw = Fixture("latin1-without-charset.eml");
    const MailDocument document = MailDocument::FromSource(raw);
    EXPECT_EQ(document.Text, "R\u00E9union \u00E0 8h, salle B.\r\n");
}

TEST(MailDocument, AtMost64Images) {
    std::vector<std::string> parts;
    for (int n = 1; n <= 65; ++n)
        parts.push_back("Content-Type: image/gif\r\nContent-ID: <i" + std::to_string(n) + "@x>\r\n");
    MailDocument d = Read(RelatedMessage(parts));
    ASSERT_EQ(d.Images->size(), 64u);
    EXPECT_NE(d.Images->Find("cid:i64@x"), nullptr);
    EXPECT_EQ(d.Images->Find("cid:i65@x"), nullptr);
}

// Offers every leaf part of a message to AddImage, as the transport's partial body reading does.
void Offer(MailDocument& document, const std::string& source) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(source.data(), source.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    ASSERT_NE(message, nullptr);
    g_mime_message_foreach(
        message, [](GMimeObject*, GMimeObject* part, gpointer d) { MailDocument::AddImage(*static_cast<MailDocument*>(d), part); },
        &document);
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
}

TEST(MailDocument, SizeLimits) {
    // 6,000,000 bytes of encoded content pass, one line more does not.
    std::string big;
    while (big.size() < 6'000'000) big += std::string(76, 'A') + "\r\n";
    big.resize(6'000'000);
    const std::string png = "Content-Type: image/png\r\nContent-ID: <a@x>\r\n";
    EXPECT_EQ(Read(RelatedMessage({png}, big)).Images->size(), 1u);
    EXPECT_TRUE(Read(RelatedMessage({png}, big + "\r\nAAAA")).Images->empty());

    // The total is tested before a part is decoded: the part that takes the map past 10,000,000
    // characters is still added, and none after it.
    const std::string two = RelatedMessage({"Content-Type: image/png\r\nContent-ID: <b@x>\r\n",
                                            "Content-Type: image/png\r\nContent-ID: <c@x>\r\n"});
    MailDocument nearlyFull;
    nearlyFull.Images->Add("cid:full", std::string(9'999'999, 'x'));
    Offer(nearlyFull, two);
    EXPECT_EQ(Keys(nearlyFull), (std::vector<std::string>{"cid:full", "cid:b@x"}));
    MailDocument full;
    full.Images->Add("cid:full", std::string(10'000'000, 'x'));
    Offer(full, two);
    EXPECT_EQ(full.Images->size(), 1u);
}

// The store shows a sender logo from this map as it is, so an SVG part is kept only in its static form.
TEST(MailDocument, SvgPartsAreStoredStatic) {
    const std::string logo = "<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'><script>alert(2)</script>"
                             "<rect width='4' height='4'/></svg>";
    const std::string nothingDrawn = "<svg xmlns='http://www.w3.org/2000/svg'><title>t</title></svg>";
    auto base64 = [](const std::string& text) {
        return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    const MailDocument d = Read(RelatedMessage({"Content-Type: image/svg+xml\r\nContent-ID: <logo@x>\r\n"}, base64(logo)));
    ASSERT_EQ(d.Images->size(), 1u);
    const std::string* url = d.Images->Find("cid:logo@x");
    ASSERT_NE(url, nullptr);
    ASSERT_TRUE(url->starts_with("data:image/svg+xml;base64,"));
    const Bytes svg = Base64Decode(url->substr(26));
    EXPECT_EQ(std::string(svg.begin(), svg.end()), "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\" height=\"4\"/></svg>");
    EXPECT_TRUE(Read(RelatedMessage({"Content-Type: image/svg+xml\r\nContent-ID: <t@x>\r\n"}, base64(nothingDrawn)))
                    .Images->empty());
}

TEST(MailDocument, SupportedImageTypes) {
    struct Case {
        std::optional<std::string_view> type;
        bool supported;
    } cases[] = {{"image/png", true},      {"IMAGE/JPEG", true},     {"image/gif", true},  {"image/webp", true},
                 {"image/avif", true},     {"image/bmp", true},      {"image/svg+xml", true}, {"image/SVG+XML", false},
                 {"image/tiff", false},    {"text/html", false},     {"", false},          {std::nullopt, false}};
    for (const Case& c : cases) EXPECT_EQ(MailHtml::SupportedImage(c.type), c.supported) << c.type.value_or("(none)");
    EXPECT_FALSE(MailHtml::Raster("image/svg+xml"));
}

TEST(InlineImageJson, RoundTripInOrder) {
    InlineImages images;
    images.Add("cid:zeta@x", "data:image/png;base64,AAA+/w==");
    images.Add("cid:alpha@x", "data:image/gif;base64,R0lG");
    images.Add("logo \"é\".png", "data:image/png;base64,BBB=");
    const std::string json = InlineImageJson::Write(&images);
    EXPECT_EQ(json.find(' '), json.find("logo ") + 4);  // no white space between tokens
    std::shared_ptr<InlineImages> back = InlineImageJson::Read(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, images);

    EXPECT_EQ(InlineImageJson::Write(nullptr), "null");
    EXPECT_EQ(InlineImageJson::Read("null"), nullptr);
    EXPECT_EQ(*InlineImageJson::Read(R"({"cid:a":"data:image/png;base64,A\u002B=="})")->Find("cid:a"),
              "data:image/png;base64,A+==");
    for (const char* bad : {"", "{", "[]", R"({"a":1})", R"({"a":{"b":"c"}})"})
        EXPECT_THROW(InlineImageJson::Read(bad), FormatException) << bad;
}

}  // namespace
}  // namespace tarnwick
