#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/MessageHeaders.h"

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

}  // namespace
}  // namespace tarnwick
