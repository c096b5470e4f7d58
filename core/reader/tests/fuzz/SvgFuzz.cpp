// libFuzzer target over the static SVG encoder. Its output must be a fixed point: encoding the drawing
// it made again gives the same data URL. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "base/Encoding.h"
#include "reader/StaticSvg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::optional<std::string> url = StaticSvg::Encode(std::span(data, size));
    if (!url) return 0;
    const Bytes drawing = Base64Decode(std::string_view(*url).substr(26));
    if (StaticSvg::Encode(std::span<const std::uint8_t>(drawing.data(), drawing.size())) != url) {
        std::fprintf(stderr, "not a fixed point: %s\n", url->c_str());
        std::abort();
    }
    return 0;
}
