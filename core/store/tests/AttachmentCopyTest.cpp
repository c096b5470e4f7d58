// Streaming one listed attachment: the local route decodes in place from the stored raw message and
// gives what an independent parser (Python's email package) decodes, an attached message comes out
// whole, and a row that no longer describes what the store holds is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "store/AccountCache.h"
#include "store/tests/MailFileFixtures.h"
#include "support/KeyringPeer.h"
#include "support/PythonMail.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::Attached;
using testing::FakeServer;
using testing::Multipart;
using testing::Raw;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Base64 in lines of 76 characters, as mail carries it.
std::string Base64Lines(const std::string& bytes) {
    const std::string flat =
        Base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
}

fs::path Corpus() { return fs::path(std::getenv("TARNWICK_SOURCE_DIR")) / "core/store/tests/mailfiles"; }

class AttachmentCopyTest : public testing::MailFileStoreTest {
protected:
    std::string Copy(const MailFile& file, const AttachmentServer* server = nullptr, std::stop_token stop = {},
                     const AttachmentCopy::Progress& progress = {}) {
        std::ostringstream out;
        store.CopyAttachment(file, out, server, stop, progress);
        return out.str();
    }
};

TEST_F(AttachmentCopyTest, LocalRouteGivesWhatAnIndependentParserDecodes) {
    std::vector<std::string> messages;
    for (const auto& entry : fs::directory_iterator(Corpus()))
        // Its nested multipart reuses the outer boundary: Python ends the outer part there and sees no
        // attachment, GMime (like Dovecot) reads the nesting. No reference to compare with.
        if (entry.path().extension() == ".eml" && entry.path().stem() != "attachment-without-file-name")
            messages.push_back(ReadFile(entry.path()));
    std::sort(messages.begin(), messages.end());
    const std::vector<testing::PythonReading> readings = testing::ReadWithPython(messages);
    ASSERT_EQ(readings.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Header h = Put(0, "1:" + std::to_string(i + 1), 100 + static_cast<std::int64_t>(i), FolderSlot::Inbox,
                             Raw(messages[i]));
        while (store.IndexLocalFiles({}, &h) > 0) {
        }
        std::vector<std::string> expected;
        for (const auto& leaf : readings[i].Leaves)
            if (leaf.Disposition == "attachment") expected.push_back(leaf.Data);
        std::vector<std::string> copied;
        for (const MailFile& file : store.Files(-1, {}, std::nullopt, &h)) {
            ASSERT_TRUE(file.Local);
            ASSERT_TRUE(file.Part.has_value()) << i;
            copied.push_back(Copy(file));
        }
        EXPECT_EQ(copied, expected) << "message " << i;
        EXPECT_FALSE(expected.empty());
    }
}

// A large copy from the store reports its progress as it writes, so a time limit that counts the
// time without progress never cuts a copy that is moving.
TEST_F(AttachmentCopyTest, LocalRouteReportsProgressAsItWrites) {
    std::string payload(700'000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 31) >> 3);
    const std::string raw = Multipart("--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
                                      "base64\r\nContent-Disposition: attachment; filename=\"big.bin\"\r\n\r\n" +
                                      Base64Lines(payload) + "\r\n");
    const Header h = Put(0, "1:1", 100, FolderSlot::Inbox, Raw(raw));
    while (store.IndexLocalFiles({}, &h) > 0) {
    }
    const std::vector<MailFile> files = store.Files(-1, {}, std::nullopt, &h);
    ASSERT_EQ(files.size(), 1u);
    std::vector<double> fractions;
    EXPECT_EQ(Copy(files[0], nullptr, {}, [&](double f) { fractions.push_back(f); }), payload);
    ASSERT_GE(fractions.size(), 8u);  // one report per 64 KiB written, then the end
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GT(fractions[fractions.size() - 2], 0.8);
    EXPECT_LT(fractions[fractions.size() - 2], 1.0);
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(AttachmentCopyTest, AttachedMessageIsSavedWhole) {
    const std::string inner =
        "From: <b@example.test>\r\nSubject: dedans\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=i\r\n"
        "\r\n--i\r\nContent-Type: text/plain\r\n\r\nTexte\r\n--i\r\nContent-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename=x.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--i--\r\n";
    const Header h = Put(0, "1:1", 100, FolderSlot::Inbox,
                         Raw(Multipart(Attached("fwd.eml", "message/rfc822", inner))));
    store.IndexLocalFiles({});
    const std::vector<MailFile> files = store.Files(-1, {}, std::nullopt, &h);
    ASSERT_EQ(files.size(), 1u);  // the attached message's own attachment is not one of the outer message's
    EXPECT_EQ(files[0].Part, (FilePart{"fwd.eml", "message/rfc822"}));
    // GMime's default format: line ends as LF, the line end before the closing boundary belonging to it.
    std::string lf;
    for (char c : inner)
        if (c != '\r') lf += c;
    EXPECT_EQ(Copy(files[0]), lf);
}

TEST_F(AttachmentCopyTest, RowsThatNoLongerDescribeTheStoreAreRefused) {
    const Header local = Put(0, "1:1", 100, FolderSlot::Inbox,
                             Raw(Multipart(Attached("a.txt", "text/plain", "un") + Attached("b.txt", "text/plain", "deux"))));
    const Header remote = Put(0, "1:2", 200, FolderSlot::Inbox);
    Index(0, "1:2", {{"c.txt", "text/plain"}});
    store.IndexLocalFiles({});
    const std::vector<MailFile> files = Files();
    ASSERT_EQ(files.size(), 3u);
    const MailFile& server = files[0];
    const MailFile& second = files[2];
    EXPECT_EQ(Copy(second), "deux");

    FakeServer fake;
    std::vector<double> fractions;
    EXPECT_EQ(Copy(server, &fake, {}, [&](double f) { fractions.push_back(f); }), "from the server");
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    EXPECT_THROW(Copy(server), InvalidOperationException);

    auto changed = [&](const MailFile& base, auto change) {
        MailFile f = base;
        change(f);
        return f;
    };
    const std::vector<MailFile> inconsistent = {
        changed(second, [](MailFile& f) { f.Part.reset(); }),
        changed(second, [](MailFile& f) { f.Cursor.Ordinal = -1; }),
        changed(second, [](MailFile& f) { f.Cursor.MessageId += 1; }),
        changed(second, [](MailFile& f) { f.Cursor.Stamp += 1; }),
        changed(second, [](MailFile& f) { f.Source.Real.reset(); }),
        changed(second, [&](MailFile& f) { f.Source.Mailbox = store.Accounts()[1]; }),
        changed(second, [](MailFile& f) { f.Source.Folder = FolderSlot::Trash; }),
        changed(second, [](MailFile& f) { f.Part->Name = "autre.txt"; }),
        changed(second, [](MailFile& f) { f.Cursor.Ordinal = 0; }),  // the index holds another name there
        changed(second, [](MailFile& f) { f.Local = false; }),
    };
    for (std::size_t i = 0; i < inconsistent.size(); ++i)
        EXPECT_THROW(Copy(inconsistent[i], &fake), InvalidDataException) << i;
    EXPECT_THROW(Copy(changed(second, [](MailFile& f) { f.Source.Account = 7; })), ArgumentException);

    // Downloaded after the listing: the row says server, the store says local.
    Sql("UPDATE messages SET raw=(SELECT raw FROM messages WHERE id=" + std::to_string(local.Id) + ") WHERE id=" +
        std::to_string(remote.Id));
    EXPECT_THROW(Copy(server, &fake), InvalidDataException);
    // Moved since: another slot.
    Sql("UPDATE messages SET folder=3 WHERE id=" + std::to_string(local.Id));
    EXPECT_THROW(Copy(second), InvalidDataException);
    Sql("UPDATE messages SET folder=0 WHERE id=" + std::to_string(local.Id));
    // An index row whose name the stored message does not carry at that place.
    Sql("UPDATE attachment_index_v1 SET name='z.txt' WHERE ordinal=1 AND message_id=" + std::to_string(local.Id));
    EXPECT_THROW(Copy(changed(second, [](MailFile& f) { f.Part->Name = "z.txt"; })), InvalidDataException);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(Copy(files[1], nullptr, stop.get_token()), OperationCanceledException);
}

}  // namespace
}  // namespace tarnwick
