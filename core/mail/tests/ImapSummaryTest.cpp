// FETCH summaries read from a server's answer.
#include <gtest/gtest.h>

#include "mail/ImapAnswer.h"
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

}  // namespace
}  // namespace tarnwick
