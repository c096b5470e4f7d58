// libFuzzer target over the bytes of a chosen import file before its parser: the bounded read and the
// decoding of byte-order marks. The read never returns more than its limit and refuses only with
// FileTooLargeException; decoding gives valid UTF-8 after a UTF-16 mark and fails only with
// InvalidDataException (an odd UTF-16 length). Anything else is a finding. Backups are not opened: the
// key store has no place in a fuzzer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/DataStream.h"
#include "support/FuzzChecks.h"
#include "transfer/TransferFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    const Bytes bytes(data, data + size);
    for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{7}, std::int64_t{4096}, transfer_file::kLimit}) {
        MemoryStream stream(bytes);
        try {
            const std::string read = transfer_file::ReadBounded(stream, limit);
            Require(static_cast<std::int64_t>(read.size()) <= limit, "a read past its limit");
            Require(read.size() == size, "a read that lost bytes");
        } catch (const transfer_file::FileTooLargeException&) {
            Require(static_cast<std::int64_t>(size) > limit, "a file within its limit refused");
        }
    }
    const std::string raw(reinterpret_cast<const char*>(data), size);
    try {
        const std::string text = transfer_file::Decode(raw, false);
        if (raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF")) testing::RequireUtf8(text, "a decoded UTF-16 text");
        else if (!raw.starts_with("\xEF\xBB\xBF")) Require(text == raw, "a text without a mark changed");
    } catch (const InvalidDataException&) {
        Require(raw.size() % 2 == 1, "an even UTF-16 text refused");
    }
    return 0;
}
