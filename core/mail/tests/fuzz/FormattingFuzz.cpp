// libFuzzer target over the reading of a draft's formatting snapshot from an HTML body. The input is the
// body text, a NUL, then the HTML. Restore never throws; a snapshot it accepts has one valid byte per
// UTF-16 unit of the text, and the body rendered from text and bytes gives the same bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/MessageFormatting.h"
#include "text/Utf16.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string text = tarnwick::ToValidUtf8(input.substr(0, split));
    const std::string html = split == std::string::npos ? std::string() : input.substr(split + 1);
    const std::u16string units = tarnwick::ToUtf16(text);
    tarnwick::MessageFormatting formatting;
    if (!formatting.Restore(units, html)) {
        Require(formatting.Empty());
        return 0;
    }
    Require(formatting.Styles().size() == units.size());
    Require(tarnwick::MessageFormatting::ValidSnapshot(units, formatting.Styles()));
    const auto rendered = tarnwick::MessageFormatting::Render(text, formatting.Styles(), std::nullopt, true, std::nullopt);
    tarnwick::MessageFormatting again;
    if (rendered) {
        Require(again.Restore(units, rendered));
        Require(again.Styles() == formatting.Styles());
    }
    return 0;
}
