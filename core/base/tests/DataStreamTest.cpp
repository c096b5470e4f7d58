// Streams of transfers: what each kind can do, files cut and extended in place, and the incremental hash.
#include <gtest/gtest.h>

#include <sstream>

#include "base/Crypto.h"
#include "base/DataStream.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Sha256Hasher.h"

namespace tarnwick {
namespace {

TEST(DataStream, AFileIsReadWrittenAndCutWhereItLies) {
    TempDirectory dir;
    const fs::path path = dir.path() / "data.bin";
    EXPECT_THROW(FileStream(path, FileStream::Mode::Read), FileNotFoundException);
    {
        FileStream file(path, FileStream::Mode::ReadWrite);
        file.Write(ToBytes("hello world"));
        EXPECT_EQ(file.Length(), 11);
        file.Seek(6);
        file.Write(ToBytes("WORLD!"));
        file.SetLength(5);
        EXPECT_EQ(file.Position(), 5);  // the position moved back to the new end
        file.Flush();
    }
    // Opening for writing never truncates.
    FileStream again(path, FileStream::Mode::ReadWrite);
    EXPECT_EQ(again.Length(), 5);
    FileStream read(path, FileStream::Mode::Read);
    Bytes buffer(16);
    EXPECT_EQ(read.ReadFull(buffer), 5u);
    EXPECT_EQ(ToString(std::span(buffer).first(5)), "hello");
    EXPECT_EQ(read.Read(buffer), 0u);
    EXPECT_FALSE(read.CanWrite());
    EXPECT_THROW(read.Write(ToBytes("x")), NotSupportedException);
    EXPECT_THROW(read.SetLength(0), NotSupportedException);
}

TEST(DataStream, MemoryAndForwardOnlyStreams) {
    MemoryStream memory;
    memory.Write(ToBytes("abc"));
    memory.Seek(5);
    memory.Write(ToBytes("z"));  // writing past the end fills with zeros
    EXPECT_EQ(memory.Contents(), (Bytes{'a', 'b', 'c', 0, 0, 'z'}));
    memory.SetLength(2);
    EXPECT_EQ(memory.Position(), 2);
    EXPECT_THROW(memory.Seek(-1), ArgumentOutOfRangeException);

    std::ostringstream out;
    OutputStreamAdapter forward(out);
    forward.Write(ToBytes("entry"));
    forward.Flush();
    EXPECT_EQ(out.str(), "entry");
    EXPECT_FALSE(forward.CanSeek() || forward.CanRead());
    EXPECT_THROW(forward.Length(), NotSupportedException);
    EXPECT_THROW(forward.SetLength(0), NotSupportedException);
}

TEST(DataStream, TheHashFedInPiecesIsTheHashOfTheWhole) {
    const Bytes whole = ToBytes("The quick brown fox jumps over the lazy dog");
    Sha256Hasher hasher;
    hasher.Update(std::span(whole).first(10));
    hasher.Update({});
    hasher.Update(std::span(whole).subspan(10));
    EXPECT_EQ(hasher.Final(), Sha256(whole));
    // It starts again empty.
    EXPECT_EQ(hasher.Final(), Sha256({}));
}

}  // namespace
}  // namespace tarnwick
