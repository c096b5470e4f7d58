// Previews of listed attachments: the limits by media type, strict text decoding, the image header
// checks, and a file over its limit refused rather than cut, on the local and the server route.
#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "store/AccountCache.h"
#include "store/AttachmentPreview.h"
#include "store/tests/MailFileFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Attached;
using testing::FakeServer;
using testing::Multipart;
using testing::Raw;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string Decode(const Bytes& b) { return AttachmentPreview::DecodeText(b.data(), b.size()); }

void Big32(Bytes& b, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The signature, an IHDR chunk of the size and the rest of a minimal file.
Bytes Png(std::uint32_t width, std::uint32_t height) {
    Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};
    Big32(b, width);
    Big32(b, height);
    for (std::uint8_t x : {8, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) b.push_back(x);
    return b;
}

// SOI, then the given segments, then a scan.
Bytes Jpeg(const Bytes& segments) {
    Bytes b = {0xFF, 0xD8};
    b.insert(b.end(), segments.begin(), segments.end());
    for (std::uint8_t x : {0xFF, 0xDA, 0x00, 0x02, 0x00, 0xFF, 0xD9}) b.push_back(x);
    return b;
}

Bytes App0() { return {0xFF, 0xE0, 0x00, 0x04, 'J', 'F'}; }

Bytes Frame(std::uint8_t marker, std::uint16_t width, std::uint16_t height) {
    return {0xFF, marker, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
            static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 0x01, 0x01, 0x11, 0x00};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(AttachmentPreview, LimitsByMediaType) {
    EXPECT_EQ(AttachmentPreview::Limit("text/plain"), 262'144u);
    EXPECT_EQ(AttachmentPreview::Limit("Text/CSV"), 262'144u);
    EXPECT_EQ(AttachmentPreview::Limit("text/markdown"), 262'144u);
    EXPECT_EQ(AttachmentPreview::Limit("application/json"), 262'144u);
    EXPECT_EQ(AttachmentPreview::Limit("IMAGE/PNG"), 8'388'608u);
    EXPECT_EQ(AttachmentPreview::Limit("image/jpeg"), 8'388'608u);
    for (std::string_view other : {"text/html", "image/gif", "image/svg+xml", "application/pdf", ""})
        EXPECT_EQ(AttachmentPreview::Limit(other), 0u) << other;
    EXPECT_TRUE(AttachmentPreview::Supported(FilePart{"a.png", "IMAGE/PNG"}));
    EXPECT_FALSE(AttachmentPreview::Supported(FilePart{"a.pdf", "application/pdf"}));
    EXPECT_FALSE(AttachmentPreview::Supported(std::nullopt));
}

TEST(AttachmentPreview, DecodesTextStrictly) {
    EXPECT_EQ(Decode({}), "");
    EXPECT_EQ(Decode(B("a\tb\r\nc\n")), "a\tb\r\nc\n");
    EXPECT_EQ(Decode(B("\xEF\xBB\xBF" "été")), "été");
    EXPECT_EQ(Decode({0xFF, 0xFE, 0xE9, 0x00, 't', 0x00, 0x3D, 0xD8, 0x00, 0xDE}), "ét😀");
    EXPECT_EQ(Decode({0xFE, 0xFF, 0x00, 0xE9, 0x00, 't'}), "ét");
    // Malformed sequences: Latin-1 without a mark, an overlong form, an encoded surrogate, half a UTF-16
    // unit, a lone surrogate.
    for (const Bytes& bad : {B("caf\xE9"), B("\xC0\xAF"), B("\xED\xA0\x80"), Bytes{0xFF, 0xFE, 'a'},
                             Bytes{0xFF, 0xFE, 0x00, 0xD8, 'a', 0x00}})
        EXPECT_THROW(Decode(bad), ArgumentException);
    for (const Bytes& control : {B("page\fsuite"), B(std::string_view("a\0b", 3)), B("del\x7F"), B("\xC2\x85"), Bytes{0xFF, 0xFE, 0x0B, 0x00}})
        EXPECT_THROW(Decode(control), InvalidDataException);
}

TEST(AttachmentPreview, ChecksImageHeadersAndBounds) {
    auto ok = [](std::string_view type, const Bytes& b) {
        EXPECT_NO_THROW(AttachmentPreview::ValidateImage(type, b.data(), b.size())) << type;
    };
    auto bad = [](std::string_view type, const Bytes& b) {
        EXPECT_THROW(AttachmentPreview::ValidateImage(type, b.data(), b.size()), InvalidDataException) << type;
    };
    ok("image/png", Png(8192, 1953));  // 15,998,976 pixels
    ok("IMAGE/PNG", Png(1, 1));
    bad("image/png", Png(8192, 1954));
    bad("image/png", Png(8193, 1));
    bad("image/png", Png(0, 10));
    Bytes shortPng = Png(10, 10);
    shortPng.resize(32);
    bad("image/png", shortPng);
    Bytes notIhdr = Png(10, 10);
    notIhdr[12] = 'X';
    bad("image/png", notIhdr);
    bad("image/jpeg", Png(10, 10));

    ok("image/jpeg", Jpeg(Cat({{0xFF, 0xFF}, App0(), Frame(0xC2, 640, 480)})));  // fill bytes, then APP0
    ok("image/jpeg", Jpeg(Frame(0xC0, 8192, 1953)));
    ok("image/jpeg", Jpeg(Frame(0xC1, 1, 1)));
    bad("image/jpeg", Jpeg(Frame(0xC0, 8192, 1954)));
    bad("image/jpeg", Jpeg({}));                                        // the scan comes first
    bad("image/jpeg", Cat({{0xFF, 0xD8}, {0xFF, 0xD9, 0x00, 0x00}}));   // the end comes first
    bad("image/jpeg", Jpeg(Cat({App0(), {0xFF, 0xC0, 0x00, 0x07, 0, 0, 1, 0, 1}})));  // frame header too short
    bad("image/jpeg", Cat({{0xFF, 0xD8}, {0xFF, 0xE0, 0x40, 0x00, 0x00, 0x00}}));     // longer than the file
    bad("image/jpeg", Cat({{0xFF, 0xD8}, {0xFF, 0xE0, 0x00, 0x01, 0x00, 0x00}}));     // length under 2
    bad("image/jpeg", Cat({{0xFF, 0xD8}, App0(), {0x00, 0x00, 0x00, 0x00}}));         // no marker after it
    bad("image/jpeg", {0xFF, 0xD8, 0xFF});
    bad("image/gif", Png(10, 10));
}

class AttachmentPreviewStoreTest : public testing::MailFileStoreTest {
protected:
    // The listed row of a downloaded message with one attachment of that type.
    MailFile Local(const std::string& type, const std::string& body, const std::string& encoding = "binary") {
        const std::string key = "1:" + std::to_string(++count_);
        const Header h = Put(0, key, count_, FolderSlot::Inbox,
                             Raw(Multipart(Attached("f", type + "\r\nContent-Transfer-Encoding: " + encoding, body))));
        store.IndexLocalFiles({}, &h);
        return store.Files(-1, {}, std::nullopt, &h).at(0);
    }
    int count_ = 0;
};

TEST_F(AttachmentPreviewStoreTest, ReadsWithinTheLimitAndRefusesLargerFiles) {
    const std::string limit(262'144, 'a');
    EXPECT_EQ(AttachmentPreview::Read(store, Local("text/plain", limit), nullptr, {}).Text, limit);
    EXPECT_THROW(AttachmentPreview::Read(store, Local("text/plain", limit + "a"), nullptr, {}), NotSupportedException);
    const AttachmentPreview empty = AttachmentPreview::Read(store, Local("text/csv", ""), nullptr, {});
    EXPECT_EQ(empty.Text, "");
    EXPECT_EQ(empty.Image, nullptr);
    EXPECT_THROW(AttachmentPreview::Read(store, Local("text/plain", "caf\xE9"), nullptr, {}), ArgumentException);
    EXPECT_THROW(AttachmentPreview::Read(store, Local("application/pdf", "%PDF"), nullptr, {}), NotSupportedException);

    const Bytes png = Png(640, 480);
    const std::string base64 = Base64Encode(png);
    const AttachmentPreview image = AttachmentPreview::Read(store, Local("IMAGE/PNG", base64, "base64"), nullptr, {});
    ASSERT_NE(image.Image, nullptr);
    EXPECT_EQ(*image.Image, png);
    EXPECT_FALSE(image.Text.has_value());

    // The server route fills the same bounded buffer.
    const Header h = Put(0, "2:1", 500, FolderSlot::Inbox);
    Index(0, "2:1", {{"notes.md", "text/markdown"}});
    const MailFile remote = store.Files(-1, {}, std::nullopt, &h).at(0);
    FakeServer server;
    server.content = "# Titre\r\n";
    EXPECT_EQ(AttachmentPreview::Read(store, remote, &server, {}).Text, "# Titre\r\n");
    server.content = std::string(262'145, 'x');
    EXPECT_THROW(AttachmentPreview::Read(store, remote, &server, {}), NotSupportedException);
}

}  // namespace
}  // namespace tarnwick
