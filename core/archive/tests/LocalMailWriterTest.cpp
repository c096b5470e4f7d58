/*
 * Checks LocalMailWriter in two halves: ReadMime, which turns raw bytes into MailFields or throws,
 * and StoreLocalMail, which writes a message through a prepared insert statement and returns false
 * for a duplicate. The storing tests use a real AccountCache in a temporary directory and read
 * back through its queries. A row is identified by the SHA-256 of its raw bytes, so IdOf can
 * compute the key of a message from its text alone.
 */
#include "archive/LocalMailWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

namespace tarnwick {
namespace {

TARNWICK_USE_KEYRING();

std::span<const std::uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The default token can never be stopped, so the bytes alone decide the outcome.
MailFields Read(const std::string& raw) { return LocalMailWriter::ReadMime(BytesOf(raw), {}); }

TEST(ReadMimeTest, TextsOfAMessage) {
    // The plain alternative holds only blanks, so the body comes from the HTML part with its tags
    // removed. Bcc stays out of Recipients, and Cc is joined on after To. 10:00 at +0100 is 09:00
    // UTC, the expected stamp.
    const MailFields fields = Read(
        "From: =?utf-8?q?Zo=C3=A9_Martin?= <zoe@example.test>\r\n"
        "To: bob@example.test, \"Carl D\" <carl@example.test>\r\n"
        "Cc: dan@example.test\r\nBcc: hidden@example.test\r\n"
        "Subject: =?utf-8?q?R=C3=A9union?=\r\nDate: Tue, 05 Mar 2024 10:00:00 +0100\r\n"
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n   \r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p>Bonjour <b>tous</b></p>\r\n--b--\r\n");
    EXPECT_EQ(fields.Sender, "Zoé Martin <zoe@example.test>");
    EXPECT_EQ(fields.Recipients, "bob@example.test, Carl D <carl@example.test>, dan@example.test");
    EXPECT_EQ(fields.Subject, "Réunion");
    EXPECT_EQ(fields.Body, "Bonjour tous");
    EXPECT_EQ(fields.Stamp, 1'709'629'200);
}

TEST(ReadMimeTest, WhatMakesAMessageAndWhichDatesAreKept) {
    // One of From, To, Message-Id and a subject is enough; none of them is no message.
    for (const char* header : {"From: a@example.test", "To: b@example.test", "Message-Id: <1@example.test>",
                               "Subject: seul"}) {
        EXPECT_NO_THROW(Read(std::string(header) + "\r\n\r\nbody\r\n")) << header;
    }
    EXPECT_EQ(Read("Subject: seul\r\n\r\n").Stamp, MailFields::NoDate);
    // A subject made of blanks counts as none.
    EXPECT_THROW(Read("X-Other: 1\r\nSubject:   \r\n\r\nbody\r\n"), FormatException);
    EXPECT_THROW(Read(""), FormatException);

    // A date whose UTC second falls after year 9999 is kept as no date. (GMime reads a year below 100
    // as one of this era, so the lower bound cannot be passed from a Date header.)
    struct Case {
        const char* date;
        std::int64_t stamp;
    } cases[] = {
        {"Fri, 31 Dec 9999 23:59:59 +0000", 253'402'300'799},
        {"Fri, 31 Dec 9999 23:00:00 -0500", MailFields::NoDate},
        {"Sat, 1 Jan 2000 01:00:00 +0100", 946'684'800},
        {"not a date", MailFields::NoDate},
    };
    // 23:59:59 UTC on the last day of 9999 is the largest stamp kept. 23:00 at -0500 is 04:00 UTC
    // on the following day, already in the year 10000, and becomes NoDate. 01:00 at +0100 is
    // midnight UTC, hence 946,684,800.
    for (const Case& c : cases) {
        EXPECT_EQ(Read(std::string("Subject: d\r\nDate: ") + c.date + "\r\n\r\n").Stamp, c.stamp) << c.date;
    }
}

TEST(ReadMimeTest, AStopIsHonoured) {
    std::stop_source stop;
    // The message itself is readable, so the exception can only come from the token.
    stop.request_stop();
    EXPECT_THROW(LocalMailWriter::ReadMime(BytesOf("Subject: x\r\n\r\n"), stop.get_token()), OperationCanceledException);
}

// Gives an empty string when the file is missing; the caller asserts on that before using it.
std::string RealNote() {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/core/archive/tests/realmsg/freiraum-msgreader-test.msg",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreLocalMailTest : public ::testing::Test {
protected:
    // Each call opens its own connection and prepares its own statement, so a duplicate is
    // recognised from the table and not from anything left in the command.
    bool Store(const std::string& raw, bool msg = false) {
        SqliteConnection connection = store.Open();
        SqliteStatement command = connection.Prepare(LocalArchive::InsertSql);
        return LocalMailWriter::StoreLocalMail(command, BytesOf(raw), {}, msg);
    }
    // -1 cannot be a row count, so a query without a value never passes for an empty table.
    std::int64_t Rows() { return store.Open().ScalarInt("SELECT count(*) FROM local_mail_v1").value_or(-1); }
    static std::string IdOf(const std::string& raw) { return HexUpper(Sha256(BytesOf(raw))); }

    TempDirectory dir;
    AccountCache store{dir.path()};
};

TEST_F(StoreLocalMailTest, TheDigestAloneTellsDuplicates) {
    const std::string lf = "From: a@example.test\nSubject: un\nDate: Tue, 05 Mar 2024 10:00:00 +0000\n\nbody\n";
    std::string crlf;
    // Turns each LF into CRLF. The mail says the same, but its bytes, and so its digest, differ.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(Store(lf));
    EXPECT_FALSE(Store(lf));
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(Store(crlf));  // the same message with other line ends is another one
    EXPECT_EQ(Rows(), 2);

    // One command serves a whole import.
    SqliteConnection connection = store.Open();
    SqliteStatement command = connection.Prepare(LocalArchive::InsertSql);
    // The statement has to take new values after each run. The third call brings the first message
    // again and adds nothing, so the two rows from above become four.
    EXPECT_TRUE(LocalMailWriter::StoreLocalMail(command, BytesOf("Subject: a\r\n\r\n"), {}, false));
    EXPECT_TRUE(LocalMailWriter::StoreLocalMail(command, BytesOf("Subject: b\r\n\r\n"), {}, false));
    EXPECT_FALSE(LocalMailWriter::StoreLocalMail(command, BytesOf("Subject: a\r\n\r\n"), {}, false));
    EXPECT_EQ(Rows(), 4);
}

TEST_F(StoreLocalMailTest, RefusedMessagesWriteNothingUndatedOnesListLast) {
    EXPECT_THROW(Store("X-Other: 1\r\n\r\nbody\r\n"), FormatException);
    std::stop_source stop;
    stop.request_stop();
    {
        // The block closes this connection and its statement before Rows opens another.
        SqliteConnection connection = store.Open();
        SqliteStatement command = connection.Prepare(LocalArchive::InsertSql);
        EXPECT_THROW(LocalMailWriter::StoreLocalMail(command, BytesOf("Subject: a\r\n\r\n"), stop.get_token(), false),
                     OperationCanceledException);
    }
    EXPECT_EQ(Rows(), 0);

    // Inserted first, the undated row would lead the page if the order followed insertion. The
    // other one has stamp 1, a second after the epoch, and still comes ahead of NoDate.
    EXPECT_TRUE(Store("Subject: undated\r\n\r\n"));
    EXPECT_TRUE(Store("Subject: old\r\nDate: Thu, 01 Jan 1970 00:00:01 +0000\r\n\r\n"));
    const std::vector<ArchivedMail> page = store.LocalMail("", 0, 21, {});
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].Subject, "old");
    EXPECT_EQ(page[1].Subject, "undated");
    EXPECT_EQ(page[1].Stamp, MailFields::NoDate);
}

TEST_F(StoreLocalMailTest, ANoteReportsTheMsgFlagAndAlteredBytesAreRefused) {
    const std::string note = RealNote();
    ASSERT_FALSE(note.empty());
    const std::string eml = "From: a@example.test\r\nSubject: texte\r\n\r\nle corps\r\n";
    EXPECT_TRUE(Store(note, true));
    EXPECT_TRUE(Store(eml));
    EXPECT_TRUE(store.ArchivedPreview(IdOf(note)).second);
    EXPECT_EQ(store.ArchivedPreview(IdOf(eml)), std::make_pair(std::string("le corps\r\n"), false));
    EXPECT_EQ(store.ArchivedMessage(IdOf(note)), Bytes(note.begin(), note.end()));

    SqliteConnection connection = store.Open();
    SqliteStatement alter = connection.Prepare("UPDATE local_mail_v1 SET raw=$raw WHERE digest=$d");
    std::string changed = eml;
    // The third byte from the end is the "s" of "corps"; flipping its lowest bit makes it "r". The
    // length and the headers stay as they were, so only the digest gives the change away.
    changed[changed.size() - 3] ^= 1;
    // The digest column keeps its old value and no longer fits `raw`. ArchivedMessage notices
    // that, while the preview still shows the unaltered text and so is not taken from `raw` when
    // it is asked for.
    alter.BindBlob("$raw", BytesOf(changed)).BindBlob("$d", Sha256(BytesOf(eml))).Run();
    EXPECT_THROW(store.ArchivedMessage(IdOf(eml)), InvalidDataException);
    EXPECT_EQ(store.ArchivedPreview(IdOf(eml)).first, "le corps\r\n");
}

TEST_F(StoreLocalMailTest, EmptyOrOversizedBytesAreRefusedByTheTable) {
    SqliteConnection connection = store.Open();
    SqliteStatement command = connection.Prepare(LocalArchive::InsertSql);
    std::string big = "Subject: big\r\n\r\n";
    big.resize(LocalArchive::MaxMessage + 1, 'x');
    // The exception type shows that the insert was refused, not the reading. The same command must
    // still work afterwards, as the next store uses it with one byte less.
    EXPECT_THROW(LocalMailWriter::StoreLocalMail(command, BytesOf(big), {}, false), SqliteException);
    big.resize(LocalArchive::MaxMessage);
    EXPECT_TRUE(LocalMailWriter::StoreLocalMail(command, BytesOf(big), {}, false));
    // Empty bytes fail earlier, because reading finds no message in them: hence FormatException
    // and not SqliteException.
    EXPECT_THROW(LocalMailWriter::StoreLocalMail(command, BytesOf(""), {}, false), FormatException);
}

}  // namespace
}  // namespace tarnwick
