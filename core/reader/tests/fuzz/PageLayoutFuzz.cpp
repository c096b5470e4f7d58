// libFuzzer target over the reader of a measured page layout (the capture of a web page, made from a
// message). Only the failures of its contract may leave it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/PageLayout.h"
#include "support/FuzzGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tarnwick::testing::Guarded([&] { (void)tarnwick::PageLayout::Read(text, 600); });
    return 0;
}
