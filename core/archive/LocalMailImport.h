#pragma once
// Imports one stream into the local archive: the whole stream as one message (an ".eml" or ".msg"
// file), or an mbox cut by MboxSplitter. Each message is stored on its own (one commit each, on one
// connection and one prepared insert for the whole stream) and counted: added, already present,
// invalid, over 64 MiB, or a deleted mbox message skipped.
//
// The stream is read in chunks of 64 KiB and never held whole: only the current message is kept (at
// most 64 MiB). A single message that passes the limit stops the reading at once. The content decides
// between MIME and Outlook (the compound-file signature), whatever the file is called, except that a
// file named ".msg" that is no compound file counts as invalid without being parsed. An empty file, an
// mbox without any message and an envelope line followed at once by another each count one invalid.
//
// Thunderbird keeps a message it deleted in its mbox, marked in its status header (X-Mozilla-Status
// with the 0x0008 bit), until the folder is compacted: such a message is skipped, not brought back.
//
// Failures: OperationCanceledException, checked before each read, before storing each message and
// after parsing it (messages stored before stay); InvalidDataException for a stream given as mbox
// that does not start like one; the stream's and the store's errors. A message the parsers refuse
// does not fail the import: it is counted as invalid.
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>

#include "base/ForwardReader.h"
#include "store/LocalArchive.h"

namespace tarnwick {

class AccountCache;

class LocalMailImport {
public:
    static constexpr std::size_t ChunkSize = 65'536;
    // Called on the importing thread after every message with the counters so far.
    using Progress = std::function<void(const MailImport&)>;

    // msgName: the file's name ends with ".msg" (a single message only).
    static MailImport ImportLocalMail(const AccountCache& store, DataStream& stream, bool mbox, std::stop_token stop,
                                      const Progress& progress, bool msgName);

    // The 8 bytes that open a compound file (an Outlook note).
    static bool CompoundFile(std::span<const std::uint8_t> raw);
    // The message's header block marks it deleted (X-Mozilla-Status with the 0x0008 bit).
    static bool DeletedInMbox(std::span<const std::uint8_t> raw);
};

// A descriptor read front to back with read(2): a pipe, or a file opened for one sequential read.
// It neither owns nor closes the descriptor.
class DescriptorReader final : public ForwardReader {
public:
    explicit DescriptorReader(int fd) noexcept : fd_(fd) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override;

private:
    int fd_;
};

}  // namespace tarnwick
