// The spooled copy of a message reads back as the library writes it, from any offset.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "base/Crypto.h"
#include "mail/MailTransport.h"
#include "mail/SpooledMessage.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

// The message as GMime writes it into memory, without our spool in between.
Bytes InMemory(GMimeMessage* message) {
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* memory = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(message), options, memory);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
    Bytes bytes(array->data, array->data + array->len);
    g_object_unref(memory);
    g_mime_format_options_free(options);
    return bytes;
}

TEST(SpooledMessage, ReadsBackWhatWasWrittenFromAnyOffset) {
    Profile p;
    p.Address = "alice@example.test";
    p.Incoming = Endpoint{"imap.example.test", 993, false, "alice@example.test"};
    p.Outgoing = Endpoint{"smtp.example.test", 465, false, "alice@example.test"};
    Bytes file(300'000);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    auto message = MailTransport(p, AccountSecret{})
                       .Compose("bob@example.test", "", "", "s", "b", {{"a.bin", file}}, "", false,
                                std::nullopt, std::nullopt, std::nullopt);
    const Bytes expected = InMemory(message.get());
    const SpooledMessage spool(message.get(), false);
    ASSERT_EQ(spool.Size(), expected.size());
    EXPECT_EQ(spool.All(), expected);
    EXPECT_EQ(spool.Digest(), Sha256(expected));
    EXPECT_FALSE(spool.EightBit());
    // Offsets inside a cipher block and past a carry of the counter's low byte (4,096 blocks).
    for (std::uint64_t offset : {1ull, 15ull, 16ull, 17ull, 65'537ull, 70'001ull, expected.size() - 3ull}) {
        Bytes piece(1000);
        const std::size_t got = spool.Read(offset, piece);
        ASSERT_EQ(got, std::min<std::size_t>(1000, expected.size() - offset)) << offset;
        EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + got, expected.begin() + offset)) << offset;
    }
    Bytes none(10);
    EXPECT_EQ(spool.Read(expected.size(), none), 0u);
}

}  // namespace
}  // namespace tarnwick
