// libFuzzer target over the reading of a draft's stored content (local copies and the drafts inside
// backups). Read either refuses the input with InvalidDataException or gives a content that is written
// and read back to the same content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/Errors.h"
#include "mail/DraftRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    tarnwick::DraftContent content;
    try {
        content = tarnwick::DraftContent::Read(input);
    } catch (const tarnwick::InvalidDataException&) {
        return 0;
    }
    if (!(tarnwick::DraftContent::Read(tarnwick::DraftJson::ContentBytes(content)) == content)) std::abort();
    return 0;
}
