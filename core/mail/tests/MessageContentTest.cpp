// The reader's and the attachment browser's reads of one message against a Dovecot of their own: the
// document by key, the attachment list, and attachments streamed in partial fetches and decoded, compared
// byte for byte with what was encoded; the server's record shows the ranges asked for.
#include <gtest/gtest.h>

#include <gmime/gmime.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "mail/ImapAnswer.h"
#include "mail/ImapFetch.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "store/MessageKey.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

using testing::MailPeers;

const std::vector<testing::DovecotPeer::User> kUsers = {{"content@example.test", "secret"}};
const std::string kUser = "content@example.test";

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(MailPeers::Get().Certificate, kUsers);
    return peer;
}

MailTransport Transport() {
    return MailTransport(testing::UserProfile(Server(), kUser), AccountSecret(nullptr, nullptr, "secret", "secret"));
}

// The list row of a stored message of the account.
Header Row(const std::string& key) {
    Header row;
    row.Mailbox = testing::UserProfile(Server(), kUser);
    row.Real = MessageInfo{};
    row.Real->Key = key;
    return row;
}

std::string Message(const std::string& subject, const std::string& mime) {
    return "From: <sender@example.test>\r\nTo: <content@example.test>\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.test>\r\nMIME-Version: 1.0\r\n" + mime;
}

// Bytes of every value, so that a decoder that drops or changes any of them shows; text keeps out CR
// and LF, which quoted-printable writes as line breaks.
std::string Payload(std::size_t size, unsigned seed, bool text = false) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (char& c : bytes) {
        c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
        if (text && (c == '\r' || c == '\n')) c = ' ';
    }
    return bytes;
}

// The payload written with GMime's encoder of that transfer encoding, CRLF line ends.
std::string Encoded(const std::string& bytes, GMimeContentEncoding encoding) {
    EnsureMimeLibrary();
    GMimeFilter* filter = g_mime_filter_basic_new(encoding, TRUE);
    char* out = nullptr;
    gsize length = 0, prespace = 0;
    g_mime_filter_complete(filter, const_cast<char*>(bytes.data()), bytes.size(), 0, &out, &length, &prespace);
    std::string text(out, length);
    g_object_unref(filter);
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    while (crlf.ends_with("\r\n")) crlf.resize(crlf.size() - 2);
    // The encoder writes the lines only; the message frames them.
    if (encoding == GMIME_CONTENT_ENCODING_UUENCODE) crlf = "begin 644 uu.bin\r\n" + crlf + "\r\nend";
    return crlf;
}

std::string Attachment(const std::string& name, const std::string& encoding, const std::string& body) {
    return "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: " + encoding +
           "\r\nContent-Disposition: attachment; filename=" + name + "\r\n\r\n" + body + "\r\n";
}

struct Stored {
    std::uint32_t validity = 0;
    std::map<std::string, std::uint32_t> uids;  // by subject
    std::string Key(const std::string& subject) const { return MessageKey{validity, uids.at(subject)}.Text(); }
};

Stored Deliver(const std::vector<std::pair<std::string, std::string>>& messages) {
    for (const auto& [subject, mime] : messages) Server().Deliver(kUser, "INBOX", Message(subject, mime));
    ImapClient client;
    const ImapMailbox inbox = Transport().Inbox(client, {});
    Stored stored{inbox.UidValidity, {}};
    const std::vector<std::uint32_t> uids = SearchUndeleted(client, {});
    for (ImapSummary& s : FetchSummaries(client, uids, FetchItem::Envelope, {}))
        stored.uids[s.Envelope->Subject.value_or("")] = s.Uid;
    client.Disconnect({});
    return stored;
}

TEST(MessageContent, ReadsDocumentsAndStreamsAttachmentsDecoded) {
    const std::string exact(MessageContent::Chunk, 'a');  // 7bit, exactly one chunk as stored
    const std::string base64 = Payload(3 * MessageContent::Chunk / 2, 1), qp = Payload(70'000, 2, true),
                      uu = Payload(90'000, 3);
    const std::string png = Encoded(Payload(300, 4), GMIME_CONTENT_ENCODING_BASE64);
    const Stored stored = Deliver({
        {"html", "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
                 "<p>Bonjour <img src=\"cid:one@x\"><img src=\"CID:Two@X\"><img src=\"https://tracker.invalid/p.gif\">"
                 "</p>\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <one@x>\r\nContent-Transfer-Encoding: base64"
                 "\r\n\r\n" + png + "\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <two@x>\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n" + png + "\r\n--r--\r\n"},
        {"plain", "Content-Type: text/plain; charset=utf-8\r\n\r\nÀ demain.\r\n"},
        {"pdf", "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"},
        {"files", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nCi-joint."
                  "\r\n" + Attachment("exact.txt", "7bit", exact) +
                  Attachment("b64.bin", "base64", Encoded(base64, GMIME_CONTENT_ENCODING_BASE64)) +
                  Attachment("qp.bin", "quoted-printable", Encoded(qp, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)) +
                  Attachment("uu.bin", "x-uuencode", Encoded(uu, GMIME_CONTENT_ENCODING_UUENCODE)) +
                  Attachment("odd.bin", "x-unknown", "abc") + "--b--\r\n"},
    });
    const MailTransport transport = Transport();

    const MailDocument html = transport.ReadDocument(stored.Key("html"), {});
    ASSERT_TRUE(html.Html);
    EXPECT_NE(html.Text.find("Bonjour"), std::string::npos);
    ASSERT_TRUE(html.Images);
    EXPECT_EQ(html.Images->size(), 2u);
    EXPECT_TRUE(html.Images->Find("cid:one@x") && html.Images->Find("cid:two@x"));
    const MailDocument plain = transport.ReadDocument(stored.Key("plain"), {});
    EXPECT_FALSE(plain.Html);
    EXPECT_EQ(plain.Text.substr(0, 10), "À demain.");
    EXPECT_EQ(transport.ReadDocument(stored.Key("pdf"), {}).PreviewNotice, std::optional<std::string>("Format non pris en charge."));

    const std::vector<FilePart> names = transport.AttachmentNames(Row(stored.Key("files")), {});
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[3].Name, "uu.bin");
    EXPECT_THROW(transport.AttachmentNames(Row(stored.Key("plain")), {}), InvalidDataException);

    Server().RecordClientLines(kUser);
    const std::map<std::size_t, const std::string*> expected = {{0, &exact}, {1, &base64}, {2, &qp}, {3, &uu}};
    for (const auto& [ordinal, bytes] : expected) {
        SCOPED_TRACE(names[ordinal].Name);
        std::ostringstream file;
        std::vector<double> progress;
        transport.DownloadAttachment(Row(stored.Key("files")), ordinal, names[ordinal], file, {},
                                     [&](double p) { progress.push_back(p); });
        EXPECT_TRUE(file.str() == *bytes) << file.str().size() << " bytes of " << bytes->size();
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
    const std::vector<std::string> lines = Server().ClientLines(kUser);
    const auto asked = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("BODY.PEEK[2]<0.1048577>") != std::string::npos;
    });
    EXPECT_EQ(asked, 1) << "the 1,048,576-byte part is one fetch with one byte more";
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("BODY.PEEK[]") != std::string::npos; }))
        << "never the whole message";

    std::ostringstream sink;
    EXPECT_THROW(transport.DownloadAttachment(Row(stored.Key("files")), 4, names[4], sink, {}), InvalidDataException)
        << "an unknown transfer encoding";
    EXPECT_THROW(transport.DownloadAttachment(Row(stored.Key("files")), 1, names[2], sink, {}), InvalidDataException)
        << "another attachment at that position: the message changed";
    // Rows the attachment reads refuse before they ask the server anything.
    Header other = Row(stored.Key("files"));
    other.Mailbox->Address = "someone@example.test";
    Header pop = Row(stored.Key("files"));
    pop.Mailbox->Pop = true;
    Header local = Row("local:1");
    Header bare = Row(stored.Key("files"));
    bare.Real.reset();
    for (const Header* row : {&other, &pop, &local, &bare}) EXPECT_THROW(transport.AttachmentNames(*row, {}), InvalidDataException);
    ImapClient client;
    const AttachmentSummary summary = transport.OpenAttachmentSummary(client, Row(stored.Key("files")), {});
    EXPECT_EQ(summary.Uid, stored.uids.at("files"));
    EXPECT_EQ(summary.Folder.UidValidity, stored.validity);
    ASSERT_TRUE(summary.Summary.Body);

    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(transport.DownloadAttachment(Row(stored.Key("files")), 1, names[1], sink, cancelled.get_token()),
                 OperationCanceledException);
}

TEST(MessageContent, ReadsTheHeaderBlock) {
    const Stored stored = Deliver({{"headed", "Cc: <copy@example.test>\r\nContent-Type: text/plain\r\n\r\nKept.\r\n"}});
    Server().RecordClientLines(kUser);
    const MessageHeaders headers = Transport().ReadHeaders(stored.Key("headed"), {});
    EXPECT_EQ(headers.Subject, std::optional<std::string>("headed"));
    ASSERT_TRUE(headers.Cc);
    EXPECT_NE(headers.Cc->find("copy@example.test"), std::string::npos);
    EXPECT_FALSE(headers.Important);
    const std::vector<std::string> lines = Server().ClientLines(kUser);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("X-GM-LABELS") != std::string::npos; }))
        << "labels are asked of Gmail only";
    EXPECT_THROW(Transport().ReadHeaders(std::to_string(stored.validity) + ":4000000", {}), InvalidOperationException);
}

// Gmail's labels as its answer writes them: atoms and quoted strings, the importance mark among them.
TEST(MessageContent, ReadsGmailLabels) {
    const std::vector<ImapSummary> summaries = ReadSummaries(
        ImapAnswer("* 3 FETCH (UID 9 X-GM-LABELS (\\Inbox \"\\\\Important\" \"Mes projets\"))\r\n"), FetchItem::Labels);
    ASSERT_EQ(summaries.size(), 1u);
    ASSERT_TRUE(summaries[0].Labels);
    EXPECT_EQ(*summaries[0].Labels, (std::vector<std::string>{"\\Inbox", "\\Important", "Mes projets"}));
}

TEST(MessageContent, KeysThatNameNoMessage) {
    const Stored stored = Deliver({{"kept", "Content-Type: text/plain\r\n\r\nKept.\r\n"}});
    const MailTransport transport = Transport();
    try {
        transport.ReadDocument(std::to_string(stored.validity) + ":0", {});
        ADD_FAILURE() << "UID 0 was read";
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "id");
    }
    EXPECT_THROW(transport.ReadDocument(std::to_string(stored.validity) + ":x", {}), FormatException);
    EXPECT_THROW(transport.ReadDocument(std::to_string(stored.validity) + ":99999999999", {}), OverflowException);
    EXPECT_THROW(transport.ReadDocument(std::to_string(stored.validity + 1) + ":" + std::to_string(stored.uids.at("kept")), {}),
                 InvalidDataException)
        << "the folder's UIDVALIDITY changed";
    EXPECT_THROW(transport.ReadDocument(std::to_string(stored.validity) + ":4000000", {}), InvalidOperationException)
        << "no such message";
}

}  // namespace
}  // namespace tarnwick
