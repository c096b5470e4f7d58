#include <gtest/gtest.h>

#include <gmime/gmime.h>

#include "store/FilePart.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

std::string Clean(std::optional<std::string> raw, const char* type = "application", const char* sub = "pdf") {
    std::optional<std::string_view> view;
    if (raw) view = *raw;
    return FilePart::Describe(view, type, sub).Name;
}

TEST(FilePart, DescribeCleansNames) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"..\\..\\dossier/passwd", "passwd"},
        {"...", "attachment.bin"},
        {std::nullopt, "attachment.bin"},
        {"   ", "attachment.bin"},
        {".bashrc", ".bashrc"},
        {"report:final?.pdf", "report_final_.pdf"},
        {"a<b>c\"d|e*f.txt", "a_b_c_d_e_f.txt"},
        {"facture.pdf.", "facture.pdf"},
        {"  photo.jpg . ", "photo.jpg "},
        {"bad\x01\x1f\x7f" "name\xC2\x9F.txt", "badname.txt"},
        {"in\xE2\x80\x8Bvisible\xE2\x80\xAE.txt", "invisible.txt"},  // zero-width space, bidi override
        {"con.txt", "_con.txt"},
        {"Com1", "_Com1"},
        {"lpt9.log", "_lpt9.log"},
        {"COM10.txt", "COM10.txt"},
        {"nul .txt", "_nul .txt"},
    };
    for (const auto& [raw, name] : cases) {
        std::string cleaned = Clean(raw);
        EXPECT_EQ(cleaned, name) << raw.value_or("(none)");
        EXPECT_TRUE(FilePart::SafeLeaf(cleaned)) << cleaned;
    }
    EXPECT_EQ(FilePart::Describe(std::nullopt, "message", "rfc822"), (FilePart{"message.eml", "message/rfc822"}));
    EXPECT_EQ(FilePart::Describe("x.pdf", "application", "pdf").MediaType, "application/pdf");
}

TEST(FilePart, LongNamesKeepTheirEnd) {
    std::string name = std::string(290, 'a') + "0123456789";
    std::string cleaned = Clean(name);
    EXPECT_EQ(Utf16Length(cleaned), 160u);
    EXPECT_EQ(cleaned, "..." + name.substr(name.size() - 157));

    // When unit 157 from the end is the second half of a pair, the pair is dropped whole.
    std::string emoji = "\xF0\x9F\x98\x80";
    std::string paired = std::string(200, 'b') + emoji + std::string(156, 'c');
    std::string cut = Clean(paired);
    EXPECT_EQ(cut, "..." + std::string(156, 'c'));
    EXPECT_TRUE(IsValidUtf8(cut));
    EXPECT_TRUE(FilePart::SafeLeaf(cut));
}

TEST(FilePart, SafeLeaf) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},          {".", false},           {"..", false},
        {"a/b", false},       {"a\\b", false},        {"nul.txt", false},
        {"a:b", false},       {"tab\there", false},   {"zw\xE2\x80\x8Bsp", false},
        {std::string(162, 'x'), false},
        {std::string(161, 'x'), true},
        {"photo 1.jpg", true}, {"_con.txt", true},    {"...hidden", true},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(FilePart::SafeLeaf(name), safe) << name;
}

TEST(FilePart, FromMimePart) {
    EnsureMimeLibrary();
    GMimePart* part = g_mime_part_new_with_type("application", "pdf");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "name", "../type-name.pdf");
    EXPECT_EQ(FilePart::From(GMIME_OBJECT(part)), (FilePart{"type-name.pdf", "application/pdf"}));
    g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part), "filename", "disposition.pdf");
    EXPECT_EQ(FilePart::From(GMIME_OBJECT(part)).Name, "disposition.pdf");
    g_object_unref(part);
}

// A name sent as adjacent encoded words of one charset, the first ending in Base64 padding, keeps every
// word, whether read from the message or from the server's body structure.
TEST(FilePart, EncodedWordNamesKeepEveryWord) {
    EnsureMimeLibrary();
    const char* words = "=?utf-8?b?VHLDqHMgbG9uZyBzdWpldCwgw6k=?= =?utf-8?b?w6nDqSBhdSBtaWxpZXU=?=.pdf";
    const std::string name = "Tr\u00E8s long sujet, \u00E9\u00E9\u00E9 au milieu.pdf";
    EXPECT_EQ(FilePart::Attached("application", "pdf", {{"filename", words}}, {}).Name, name);
    EXPECT_EQ(FilePart::Attached("application", "pdf", {}, {{"NAME", words}}).Name, name);
    const std::string message = std::string("Content-Type: application/pdf; name=\"") + words +
                                "\"\r\nContent-Disposition: attachment;\r\n filename=\"" + words + "\"\r\n\r\nx\r\n";
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeObject* part = g_mime_parser_construct_part(parser, nullptr);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(FilePart::From(part).Name, name);
    g_object_unref(part);
    g_object_unref(parser);
    g_object_unref(stream);
}

}  // namespace
}  // namespace tarnwick
