// Reading a chosen file before its parser: the limit held on the bytes read (a stream that reports a
// short length, or none, and then gives more is refused at its extra byte), byte-order marks, the names
// that choose CSV and backups in any letter case, and protected calendar backups (read back, damaged,
// or not protected at all).
#include <gtest/gtest.h>

#include <span>

#include "base/DataStream.h"
#include "keys/ProfileFile.h"
#include "support/KeyringPeer.h"
#include "transfer/TransferFile.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace transfer_file;

// A stream that reports `reported` as its length (or none) and gives `actual` bytes.
class GrowingStream final : public DataStream {
public:
    // `reported` and `actual` are separate so that a case can claim 100 bytes and then deliver
    // more than the limit.
    GrowingStream(std::int64_t reported, std::int64_t actual, bool seekable)
        : reported_(reported), actual_(actual), seekable_(seekable) {}
    bool CanRead() const noexcept override { return true; }
    bool CanWrite() const noexcept override { return false; }
    bool CanSeek() const noexcept override { return seekable_; }
    std::int64_t Length() const override {
        // Without seeking there is no length to ask for, so the reader has to find the size by
        // reading.
        if (!seekable_) throw NotSupportedException();
        return reported_;
    }
    std::int64_t Position() const override { return position_; }
    void Seek(std::int64_t) override { throw NotSupportedException(); }
    void SetLength(std::int64_t) override { throw NotSupportedException(); }
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        // Never more than what is left of `actual`; once that is used up this is 0, which ends the
        // stream.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), actual_ - position_));
        std::fill_n(buffer.begin(), n, std::uint8_t{'x'});
        position_ += static_cast<std::int64_t>(n);
        read_ = std::max(read_, position_);
        return n;
    }
    void Write(std::span<const std::uint8_t>) override { throw NotSupportedException(); }
    void Flush() override {}
    // How far the reader got, which shows whether it stopped near the limit or drained the stream.
    std::int64_t Furthest() const { return read_; }

private:
    std::int64_t reported_, actual_, position_ = 0, read_ = 0;
    bool seekable_;
};

// The limit itself is allowed and one byte more is refused, whether the length is true, too small
// or absent.
TEST(TransferFile, TheLimitHoldsOnTheBytesRead) {
    struct Case {
        const char* what;
        std::int64_t reported, actual;
        bool seekable, refused;
    };
    const Case cases[] = {
        {"exactly the limit", kLimit, kLimit, true, false},
        {"one byte over, as reported", kLimit + 1, kLimit + 1, true, true},
        {"reported short, grown while read", 100, kLimit + 1, true, true},
        {"no length, over the limit", 0, kLimit + 1, false, true},
        {"no length, within it", 0, kLimit, false, false},
    };
    for (const Case& c : cases) {
        GrowingStream stream(c.reported, c.actual, c.seekable);
        if (c.refused) {
            EXPECT_THROW(ReadBounded(stream, kLimit), FileTooLargeException) << c.what;
            // The 4096 bytes leave room for a reader that takes its input in blocks.
            EXPECT_LE(stream.Furthest(), kLimit + 4096) << c.what << ": the read stops at the extra byte";
        } else {
            EXPECT_EQ(static_cast<std::int64_t>(ReadBounded(stream, kLimit).size()), c.actual) << c.what;
        }
    }
    // Backups have a limit of their own, and a file of exactly that size is read whole.
    GrowingStream backup(kBackupLimit, kBackupLimit, true);
    EXPECT_EQ(static_cast<std::int64_t>(ReadBounded(backup, kBackupLimit).size()), kBackupLimit);
}

TEST(TransferFile, NamesAndByteOrderMarks) {
    EXPECT_TRUE(Csv("CONTACTS.CSV"));
    EXPECT_TRUE(Csv("a.csv"));
    EXPECT_FALSE(Csv("a.vcf"));
    EXPECT_TRUE(Backup("Calendrier-1.ICS.TWK"));
    EXPECT_FALSE(Backup("a.ics"));
    // The literal is split because the B and E of BEGIN are hexadecimal digits and would be taken
    // into the last escape.
    EXPECT_EQ(Decode("\xEF\xBB\xBF" "BEGIN:VCARD", false), "BEGIN:VCARD");
    // The length is given because the text contains zero bytes. Both byte orders of "Bé" must give
    // the same UTF-8, in which é is C3 A9.
    EXPECT_EQ(Decode(std::string("\xFF\xFE" "B\0\xE9\0", 6), false), "B\xC3\xA9");
    EXPECT_EQ(Decode(std::string("\xFE\xFF" "\0B\0\xE9", 6), false), "B\xC3\xA9");
    // One byte after the mark is half a UTF-16 unit, so the text is refused rather than cut.
    EXPECT_THROW(Decode(std::string("\xFF\xFE" "B", 3), false), InvalidDataException);
    EXPECT_EQ(Decode("BEGIN:VCALENDAR", false), "BEGIN:VCALENDAR");
}

TEST(TransferFile, ProtectedBackups) {
    const std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";
    // "calendar" is the name the text is bound to; `Decode` has to open it under the same one.
    const std::string protectedText = ProfileFile::Protect("calendar", ics);
    EXPECT_EQ(Decode(protectedText, true), ics);
    EXPECT_EQ(Decode(ics, true), ics) << "a backup in clear reads as iCalendar";
    EXPECT_EQ(Decode(protectedText, false), protectedText) << "only a backup's name opens it";
    std::string damaged = protectedText;
    // Swaps one character in the middle for a different one: an A becomes B and anything else
    // becomes A, so the text is sure to change.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_THROW(Decode(damaged, true), InvalidDataException);
    EXPECT_THROW(Decode(ProfileFile::Protect("other", ics), true), InvalidDataException) << "bound to another name";
    EXPECT_THROW(Decode("TWK-DPAPI-1:AAAAAAAAAAAAAAAA", true), InvalidDataException) << "unwrapped only elsewhere";
}

}  // namespace
}  // namespace tarnwick
