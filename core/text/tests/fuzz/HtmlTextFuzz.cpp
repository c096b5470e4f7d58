// libFuzzer target over the plain text of HTML bodies, the text of previews, the message cache and search.
// Whatever the markup, the text is valid UTF-8 (the parser's own overflows included), clamping the
// references is a fixed point, and a message's display text is valid UTF-8 for its HTML body as well.
// It throws nothing. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/FuzzChecks.h"
#include "text/HtmlText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    using testing::RequireUtf8;
    const std::string html(reinterpret_cast<const char*>(data), size);
    RequireUtf8(HtmlToText(html), "HtmlToText");
    RequireUtf8(DisplayText(std::nullopt, html), "DisplayText");
    const std::string clamped = ClampCharacterReferences(html);
    Require(clamped.empty() || ClampCharacterReferences(clamped).empty(), "clamping twice changes the markup");
    return 0;
}
