// FETCH summaries read from a server's answer.
#include <gtest/gtest.h>

#include <array>

#include "mail/ImapAnswer.h"
#include "mail/ImapClient.h"
#include "mail/ImapFetch.h"

namespace tarnwick {
namespace {

// Servers pass 8-bit header text of a mail on as it came (Dovecot does for a Latin-1 subject). Subjects and
// names are read with the mail charsets, so 8-bit text that is not UTF-8 is windows-1252; addresses,
// message ids and References are taken as they are, with U+FFFD for each byte that is not UTF-8. What
// reaches the store is valid UTF-8.
TEST(ImapSummary, EightBitTextsBecomeValidUtf8) {
    const std::string references = "References: <a@x>\r\n <r\xE9@x>\r\n\r\n";
    const ImapAnswer answer(
        "* 1 FETCH (UID 9 ENVELOPE (NIL \"=?utf-8?q?Caf=C3=A9?= R\xE9union\" ((\"Ren\xE9\" NIL \"ren\xE9\" "
        "\"example.test\")) NIL NIL NIL NIL NIL \"<p\xE9@x>\" \"<m\xE9@x>\") BODY[HEADER.FIELDS (REFERENCES)] {" +
        std::to_string(references.size()) + "}\r\n" + references + ")\r\n");
    const auto summaries = ReadSummaries(answer, FetchItem::Envelope | FetchItem::References);
    ASSERT_EQ(summaries.size(), 1u);
    const ImapEnvelope& envelope = *summaries[0].Envelope;
    EXPECT_EQ(envelope.Subject, "Café Réunion");
    ASSERT_EQ(envelope.From.size(), 1u);
    EXPECT_EQ(envelope.From[0].Name, "René");
    EXPECT_EQ(envelope.From[0].Address, "ren\uFFFD@example.test");
    EXPECT_EQ(envelope.InReplyTo, "<p\uFFFD@x>");
    EXPECT_EQ(envelope.MessageId, "<m\uFFFD@x>");
    EXPECT_EQ(summaries[0].References, "<a@x>   <r\uFFFD@x>");
}

TEST(ImapStatus, ReadsTheStatusLineOrNothing) {
    struct Case {
        const char* answer;
        bool modseq;
        std::optional<std::array<std::uint64_t, 4>> values;  // messages, uidnext, validity, modseq (0: none)
    } cases[] = {
        {"* STATUS \"Dossier (2)\" (MESSAGES 12 UIDNEXT 40 UIDVALIDITY 7 HIGHESTMODSEQ 90000000000)\r\n", true,
         std::array<std::uint64_t, 4>{12, 40, 7, 90000000000}},
        {"* OK still here\r\n* status INBOX (uidvalidity 7 messages 0 uidnext 1)\r\n", true,
         std::array<std::uint64_t, 4>{0, 1, 7, 0}},
        {"* STATUS INBOX (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 3 HIGHESTMODSEQ 4)\r\n", false,
         std::array<std::uint64_t, 4>{1, 2, 3, 0}},
        {"* STATUS INBOX (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 3 HIGHESTMODSEQ 0)\r\n", true,
         std::array<std::uint64_t, 4>{1, 2, 3, 0}},  // NOMODSEQ as a zero
        {"* STATUS INBOX (MESSAGES 1 UIDNEXT 2)\r\n", true, std::nullopt},
        {"* STATUS INBOX (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 4294967296)\r\n", true, std::nullopt},
        {"* STATUS INBOX (MESSAGES x UIDNEXT 2 UIDVALIDITY 3)\r\n", true, std::nullopt},
        {"* STATUS INBOX (MESSAGES 1 UIDNEXT 2 UIDVALIDITY)\r\n", true, std::nullopt},
        {"* STATUS {5}\r\nINBOX (MESSAGES 1 UIDNEXT 2 UIDVALIDITY 3)\r\n", true, std::nullopt},
        {"* LIST () \"/\" INBOX\r\n", true, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto box = ReadStatus(c.answer, c.modseq);
        ASSERT_EQ(box.has_value(), c.values.has_value()) << c.answer;
        if (!box) continue;
        const auto& v = *c.values;
        EXPECT_EQ(box->Exists, v[0]) << c.answer;
        EXPECT_EQ(box->UidNext, v[1]) << c.answer;
        EXPECT_EQ(box->UidValidity, v[2]) << c.answer;
        EXPECT_EQ(box->HighestModSeq.value_or(0), v[3]) << c.answer;
    }
}

}  // namespace
}  // namespace tarnwick
