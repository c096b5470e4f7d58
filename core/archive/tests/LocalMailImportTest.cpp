/*
 * Runs LocalMailImport over in-memory streams and compares both the returned tallies and the
 * stored rows with what was fed in. Most input is put together from Envelope and Mime, so the
 * expected rows can be written as the same strings, byte for byte. The fixture keeps one store for
 * a whole test, which lets a later import meet the rows of an earlier one; tests that loop over
 * cases with stored rows open a fresh AccountCache per case. MboxSplitter is also driven directly,
 * to show that the chunk size does not change its messages.
 */
#include "archive/LocalMailImport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/MboxSplitter.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

namespace tarnwick {
namespace {

TARNWICK_USE_KEYRING();

// An unset TARNWICK_SOURCE_DIR means the current directory. A file that cannot be opened gives an
// empty string rather than an error, so the caller has to notice.
std::string Fixture(const std::string& name) {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/core/archive/tests/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The span only points into `text`; a string made inside a call expression lasts until that
// expression ends.
std::span<const std::uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string Envelope = "From alice@example.test Tue Mar  5 10:00:00 2024\n";

std::string Mime(const std::string& subject, const std::string& body = "Bonjour.\n") {
    return "From: alice@example.test\nTo: bob@example.test\nSubject: " + subject +
           "\nDate: Tue, 05 Mar 2024 10:00:00 +0000\n\n" + body;
}

// The stored messages by subject.
std::vector<std::string> StoredIn(const AccountCache& store) {
    std::vector<std::string> out;
    SqliteConnection c = store.Open();
    // Sorting by subject makes the result independent of the insertion order, which is why
    // expected vectors are listed by subject.
    SqliteStatement select = c.Prepare("SELECT raw FROM local_mail_v1 ORDER BY subject");
    while (select.Step()) {
        // SQLite keeps a column's memory only until the next step, hence the copy before the loop
        // goes on.
        const auto blob = select.BlobView(0);
        out.emplace_back(blob.begin(), blob.end());
    }
    return out;
}

class LocalMailImportTest : public ::testing::Test {
protected:
    MailImport Import(const std::string& bytes, bool mbox, bool msgName = false, std::stop_token stop = {},
                      const LocalMailImport::Progress& progress = {}) {
        MemoryStream stream(Bytes(bytes.begin(), bytes.end()));
        return LocalMailImport::ImportLocalMail(store, stream, mbox, stop, progress, msgName);
    }
    std::vector<std::string> Stored() { return StoredIn(store); }

    // Declared before the store, so the directory outlives it at teardown.
    TempDirectory dir;
    AccountCache store{dir.path()};
};

MailImport Counts(int added, int duplicates, int invalid, int tooLarge, int skipped = 0) {
    return MailImport{added, duplicates, invalid, tooLarge, skipped};
}

TEST_F(LocalMailImportTest, RealMboxOfThreeMessagesLosesOnlyItsEnvelopeLines) {
    const std::string mbox = Fixture("realmbox/node-mbox-three-messages.mbox");
    EXPECT_EQ(Import(mbox, true), Counts(3, 0, 0, 0));
    const std::vector<std::string> stored = Stored();
    ASSERT_EQ(stored.size(), 3u);
    std::string joined;
    for (const std::string& message : stored) {
        EXPECT_TRUE(message.starts_with("Date: Sun, 25 Dec 2011")) << message;
        EXPECT_EQ(message.find("From abc@gmail.com Sun"), std::string::npos) << message;
        // Only lengths are compared below, and the Envelope added here is subtracted again: the
        // stored messages together must be as long as the file less three envelope lines of equal
        // length.
        joined += Envelope + message;
    }
    // Nothing but the three envelope lines went.
    EXPECT_EQ(joined.size() - 3 * Envelope.size(), mbox.size() - 3 * std::string("From abc@gmail.com Sun Dec 25 21:33:37 2011\n").size());
    // A line of text before the first envelope line is no mbox, whatever follows.
    EXPECT_THROW(Import(Fixture("realmbox/node-mbox-text-before-envelope.mbox"), true), InvalidDataException);
}

// The third tally also counts an envelope with no message behind it, and a stream that holds
// nothing but blank lines.
TEST_F(LocalMailImportTest, MboxLinesAsTheSplitterReadsThem) {
    const std::string longLine = std::string(1'024, 'x') + "\n";  // 1,025 bytes with its LF
    struct Case {
        const char* what;
        std::string mbox;
        MailImport counts;
        std::vector<std::string> stored;  // by subject
    } cases[] = {
        {"blank lines first", "\n\r\n" + Envelope + Mime("a"), Counts(1, 0, 0, 0), {Mime("a")}},
        {"body lines that are no envelope stay, quoted ones unchanged",
         Envelope + Mime("a", "From here on\n>From alice@example.test Tue Mar  5 10:00:00 2024\n"),
         Counts(1, 0, 0, 0),
         {Mime("a", "From here on\n>From alice@example.test Tue Mar  5 10:00:00 2024\n")}},
        {"last line without LF", Envelope + Mime("a", "fin"), Counts(1, 0, 0, 0), {Mime("a", "fin")}},
        {"a long line inside a message is kept whole, even one that looks like an envelope",
         Envelope + Mime("a", longLine + Envelope.substr(0, Envelope.size() - 1) + std::string(1'000, ' ') + "\n"),
         Counts(1, 0, 0, 0),
         {Mime("a", longLine + Envelope.substr(0, Envelope.size() - 1) + std::string(1'000, ' ') + "\n")}},
        {"envelope after envelope", Envelope + Envelope + Mime("b"), Counts(1, 0, 1, 0), {Mime("b")}},
        {"no message at all", "\n\n", Counts(0, 0, 1, 0), {}},
        {"deleted and kept Thunderbird messages",
         Envelope + "X-Mozilla-Status: 0009\n" + Mime("a") + Envelope + "X-Mozilla-Status: 0001\n" + Mime("b"),
         Counts(1, 0, 0, 0, 1),
         {"X-Mozilla-Status: 0001\n" + Mime("b")}},
    };
    // In the last case the status words 0009 and 0001 differ only in bit 0008, so that bit alone
    // turns a message into a skipped one. In the long-line case the envelope look-alike is 48 +
    // 1,000 + 1 = 1,049 bytes long; without the padding it would be Envelope itself and start a
    // new message.
    for (const Case& c : cases) {
        // StoredIn reads the whole table, so a row left by another case would show up as a
        // difference.
        TempDirectory fresh;
        AccountCache own(fresh.path());
        MemoryStream stream(Bytes(c.mbox.begin(), c.mbox.end()));
        EXPECT_EQ(LocalMailImport::ImportLocalMail(own, stream, true, {}, {}, false), c.counts) << c.what;
        EXPECT_EQ(StoredIn(own), c.stored) << c.what;
    }
}

TEST_F(LocalMailImportTest, StreamsThatAreNoMboxStopTheImport) {
    const std::string longLine = std::string(1'024, 'x') + "\n";
    // A valid envelope and message follow each start, so a good envelope further on does not
    // rescue the stream. A line of spaces is no blank line here, unlike the bare LF and CRLF
    // skipped in the test above.
    for (const std::string& start : {std::string("   \n"), std::string("Bonjour\n"), longLine,
                                     "\xEF\xBB\xBF" + Envelope, std::string("From -\n"),
                                     std::string("From 12345@xxx\n")}) {
        EXPECT_THROW(Import(start + Envelope + Mime("a"), true), InvalidDataException) << start.substr(0, 20);
    }
    EXPECT_TRUE(Stored().empty());
}

TEST_F(LocalMailImportTest, AMessageOverTheLimitIsCountedAndTheNextOneStored) {
    // 70,000,000 bytes exceed 64 MiB (67,108,864). That "small" is stored shows the import picks
    // up the next envelope after an oversized message.
    std::string mbox = Envelope + Mime("big", std::string(70'000'000, 'a') + "\n") + Envelope + Mime("small");
    EXPECT_EQ(Import(mbox, true), Counts(1, 0, 0, 1));
    EXPECT_EQ(Stored(), std::vector<std::string>{Mime("small")});
    // A single file stops reading at the limit; one of exactly 64 MiB is kept.
    const std::string head = Mime("exact", "");
    // Headers and padding add up to exactly MaxMessage; the one byte appended further down moves
    // the file from added to too large.
    std::string exact = head + std::string(LocalArchive::MaxMessage - head.size(), 'b');
    EXPECT_EQ(Import(exact, false), Counts(1, 0, 0, 0));
    exact += "b";
    EXPECT_EQ(Import(exact, false), Counts(0, 0, 0, 1));
}

TEST_F(LocalMailImportTest, ChunkBoundariesInsideTheEnvelopeAndItsLineEnd) {
    // The first message fills the first chunk up to the byte where the next envelope line is cut.
    for (const std::size_t into : {std::size_t{2}, Envelope.size()}) {
        TempDirectory fresh;
        AccountCache own(fresh.path());
        std::string envelope = Envelope;
        envelope.insert(envelope.size() - 1, "\r");  // CRLF: `into` = size cuts between CR and LF
        const std::string head = Envelope + Mime("a", "");
        // The body length that lets the second envelope begin 2 bytes before the chunk ends,
        // cutting it into "Fr" and "om", or 49 bytes before, where its 48 characters and the CR
        // still fit and the LF opens the next chunk.
        const std::size_t pad = LocalMailImport::ChunkSize - head.size() - (into == 2 ? 2 : envelope.size() - 1);
        // The LF is counted in `pad`, so the envelope that follows starts a line of its own.
        const std::string first = Mime("a", std::string(pad - 1, 'p') + "\n");
        const std::string mbox = Envelope + first + envelope + Mime("b");
        // Checks the arithmetic first, so that a change to the headers cannot quietly move the cut
        // elsewhere.
        ASSERT_EQ(mbox.substr(LocalMailImport::ChunkSize - (into == 2 ? 2 : envelope.size() - 1), 2),
                  into == 2 ? "Fr" : envelope.substr(0, 2));
        MemoryStream stream(Bytes(mbox.begin(), mbox.end()));
        EXPECT_EQ(LocalMailImport::ImportLocalMail(own, stream, true, {}, {}, false), Counts(2, 0, 0, 0)) << into;
        EXPECT_EQ(own.LocalMail("", 0, 10, {}).size(), 2u);
    }
}

TEST(MboxSplitterTest, AnyChunkingGivesTheSameMessages) {
    const std::string longLine = std::string(3'000, 'L') + "\r\n";
    // The two envelopes in a row give an empty message between "a" and "b", which makes four in
    // all.
    const std::string mbox = "\r\n" + Envelope + Mime("a", longLine + "From x\r\n") + Envelope + Envelope +
                             Mime("b", "fin\r\n") + Envelope + Mime("c", std::string(1'020, 'q') + "\n" + longLine);
    auto split = [&](std::size_t chunk) {
        std::vector<std::string> out;
        MboxSplitter splitter(
            [&](const MboxSplitter::Message& m) {
                // The suffix brings Started into the compared string, so an empty whole[1] also
                // proves that the bare envelope started a message.
                out.push_back(std::string(m.Bytes.begin(), m.Bytes.end()) + (m.Started ? "" : "!unstarted"));
            },
            1'000'000);
        for (std::size_t at = 0; at < mbox.size(); at += chunk)
            splitter.Feed(BytesOf(mbox).subspan(at, std::min(chunk, mbox.size() - at)));
        // No envelope follows "c", so its end is known only once Finish is called.
        splitter.Finish();
        return out;
    };
    const std::vector<std::string> whole = split(mbox.size());
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0], Mime("a", longLine + "From x\r\n"));
    EXPECT_EQ(whole[1], "");
    EXPECT_EQ(whole[3], Mime("c", std::string(1'020, 'q') + "\n" + longLine));
    for (std::size_t chunk : {1u, 2u, 5u, 1'023u, 1'024u, 1'025u, 4'096u}) EXPECT_EQ(split(chunk), whole) << chunk;
}

TEST_F(LocalMailImportTest, SingleFilesTheirNamesAndDuplicates) {
    EXPECT_EQ(Import("", false), Counts(0, 0, 1, 0));
    EXPECT_EQ(Import(Mime("a"), false, true), Counts(0, 0, 1, 0));  // MIME text named ".msg"
    EXPECT_EQ(Import("not mail at all", false), Counts(0, 0, 1, 0));
    // Each run counts itself only.
    EXPECT_EQ(Import(Mime("a"), false), Counts(1, 0, 0, 0));
    EXPECT_EQ(Import(Mime("a"), false), Counts(0, 1, 0, 0));
    // An Outlook note named ".eml" is stored as a note.
    const std::string note = Fixture("realmsg/freiraum-msgreader-test.msg");
    ASSERT_FALSE(note.empty());
    // The flag works one way only: set, it rules out MIME text, as above; unset, it does not rule
    // out a note.
    EXPECT_EQ(Import(note, false, false), Counts(1, 0, 0, 0));
    EXPECT_TRUE(store.ArchivedPreview(HexUpper(Sha256(BytesOf(note)))).second);
    // The digest covers the bytes and not the name, so the other flag still meets the stored row.
    EXPECT_EQ(Import(note, false, true), Counts(0, 1, 0, 0));
}

TEST_F(LocalMailImportTest, ProgressAfterEachMessageAndAStopKeepsWhatWasStored) {
    std::string mbox;
    for (int i = 0; i < 5; ++i) mbox += Envelope + Mime("m" + std::to_string(i));
    std::vector<int> processed;
    std::stop_source stop;
    // Asking for the stop inside the callback pins its moment: after the third message and before
    // the fourth.
    auto progress = [&](const MailImport& so) {
        processed.push_back(so.Processed());
        if (so.Processed() == 3) stop.request_stop();
    };
    // The exception takes the place of the tallies, so what was done can be learned only from the
    // progress calls and the table.
    EXPECT_THROW(Import(mbox, true, false, stop.get_token(), progress), OperationCanceledException);
    EXPECT_EQ(processed, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Stored().size(), 3u);
}

}  // namespace
}  // namespace tarnwick
