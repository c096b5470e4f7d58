#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/MessageHeaders.h"
#include "support/PythonMail.h"
#include "text/Charset.h"

namespace tarnwick {
namespace {

std::string Fixture(const char* name) {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    std::filesystem::path path = std::filesystem::path(root ? root : ".") / "core/store/tests/headers" / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MessageHeaders, SignedMailThroughTwoRelays) {
    MessageHeaders h = MessageHeaders::Parse(Fixture("dkim-relay.eml"), true);
    EXPECT_EQ(h.From, "André Dupont <andre@example.test>");
    EXPECT_EQ(h.ReplyTo, "\"Dupont, Service\" <service@example.test>");
    EXPECT_EQ(h.To, "alice@example.test, Bob <bob@example.test>");
    EXPECT_EQ(h.Cc, std::nullopt);
    EXPECT_EQ(h.Subject, "Réunion de lundi");
    ASSERT_TRUE(h.Date);
    EXPECT_EQ(*h.Date, (DateTimeOffset{1751356800, 120}));
    EXPECT_EQ(h.EnvelopeDomain, "mail.example.test");
    // One domain for two spellings (the first kept); an address literal and a name with a blank are
    // skipped; ARC signatures are not read.
    EXPECT_EQ(h.SigningDomains, "Example.test, second.example.test");
    // The topmost Received is a local "by" line: the next "from" line decides.
    EXPECT_TRUE(h.RelayTls);
    EXPECT_TRUE(h.Important);
}

TEST(MessageHeaders, LenientValues) {
    MessageHeaders h = MessageHeaders::Parse(Fixture("lenient.eml"), false);
    EXPECT_EQ(h.From, "not an address");
    EXPECT_TRUE(h.To.has_value());
    EXPECT_EQ(h.Date, std::nullopt);
    EXPECT_EQ(h.Subject, std::nullopt);
    EXPECT_EQ(h.EnvelopeDomain, std::nullopt);  // no Return-Path
    EXPECT_EQ(h.SigningDomains, "");
    EXPECT_TRUE(h.RelayTls);  // "with esmtps" in lower case counts
    EXPECT_FALSE(h.Important);
}

// Latin-1 labels and raw 8-bit text read as windows-1252, as the message list reads them: curly quotes
// and dashes, no C1 controls; a comma inside an encoded name stays in the name.
TEST(MessageHeaders, Latin1LabelsAndRawBytesReadAsWindows1252) {
    MessageHeaders h = MessageHeaders::Parse(Fixture("latin-1-labels-and-raw-bytes.eml"), false);
    EXPECT_EQ(h.From, "\"Dupré, “René”\" <rene@example.test>");
    EXPECT_EQ(h.To, "André <andre@example.test>");
    EXPECT_EQ(h.Cc, "café <cafe@example.test>");
    EXPECT_EQ(h.Subject, "“quoted” – résumé");
}

TEST(MessageHeaders, FirstFromLineDecidesRelayTls) {
    MessageHeaders h = MessageHeaders::Parse(Fixture("empty-path.eml"), false);
    EXPECT_EQ(h.EnvelopeDomain, std::nullopt);  // "<>"
    EXPECT_FALSE(h.RelayTls);                   // "with ESMTP" without the S, on the first from line

    EXPECT_FALSE(MessageHeaders::Parse("Received: fromage.example.test with ESMTPS\n", false).RelayTls);
    EXPECT_FALSE(MessageHeaders::Parse("Subject: x\n", false).RelayTls);
    EXPECT_TRUE(MessageHeaders::Parse("Received:   FROM a with ESMTPSA id 1\n", false).RelayTls);
}

// Adjacent encoded words as the message list (DecodeHeaderText of the envelope's texts) and the header
// panel read them, which must be what Python's email package reads: stateful charsets whose words each
// close and reopen their escapes, a character split between two words, padding in the middle, and
// words of different charsets side by side.
TEST(MessageHeaders, AdjacentEncodedWordsReadAsPythonReadsThem) {
    struct Case {
        const char* raw;
        const char* text;
    } cases[] = {
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テストテスト"},
        {"=?iso-2022-jp?B?GyRCOzNFRBsoQg==?=\r\n =?iso-2022-jp?B?GyRCQkBPOhsoQg==?=", "山田太郎"},
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= x =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テスト x テスト"},
        {"=?ISO-2022-KR?B?GyQpQw5HUTE5Dw==?= =?ISO-2022-KR?B?GyQpQw4+bg8=?=", "한국어"},
        {"=?utf-8?b?4oI=?= =?utf-8?b?rHVybw==?=", "€uro"},
        {"=?utf-8?q?=E2=82?= =?UTF-8?Q?=AC_5?=", "€ 5"},
        {"=?utf-8?b?w6k=?= =?utf-8?b?w6k=?= =?utf-8?b?w6k=?=", "ééé"},
        {"=?iso-8859-1?q?caf=E9?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= =?utf-8?q?=E2=82=AC?=", "caféテスト€"},
        {"=?iso-2022-jp?B?GyRCJUYlOSVIGyhC?= =?utf-8?b?w6k=?= =?iso-2022-jp?B?GyRCJUYlOSVIGyhC?=", "テストéテスト"},
    };
    std::vector<std::string> messages;
    for (const Case& c : cases)
        messages.push_back(std::string("From: ") + c.raw + " <ann@example.test>\r\nSubject: " + c.raw +
                           "\r\nMIME-Version: 1.0\r\n\r\nx\r\n");
    const std::vector<testing::PythonReading> python = testing::ReadWithPython(messages);
    ASSERT_EQ(python.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(python[i].Subject, c.text) << c.raw;
        EXPECT_EQ(python[i].Sender, c.text) << c.raw;
        EXPECT_EQ(DecodeHeaderText(c.raw), c.text) << c.raw;
        const MessageHeaders panel = MessageHeaders::Parse(messages[i], false);
        EXPECT_EQ(panel.Subject, c.text) << c.raw;
        EXPECT_EQ(panel.From, std::string(c.text) + " <ann@example.test>") << c.raw;
    }
}

}  // namespace
}  // namespace tarnwick
