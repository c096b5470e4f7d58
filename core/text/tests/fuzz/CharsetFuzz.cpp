// libFuzzer target over the mail charsets: header text with encoded words, structured header text
// rewritten for the address parser, and body bytes under a label taken from the input's first line
// (one of a few known ones, so that the converters are reached, or the line itself). Whatever the
// bytes, every reading is valid UTF-8 and nothing throws. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/FuzzChecks.h"
#include "text/Charset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::RequireUtf8;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    RequireUtf8(DecodeHeaderText(input), "DecodeHeaderText");
    const std::string words = WithUtf8Words(input);
    RequireUtf8(words, "WithUtf8Words");
    RequireUtf8(DecodeHeaderText(words), "DecodeHeaderText of WithUtf8Words");
    constexpr const char* kLabels[] = {"utf-8", "iso-8859-1", "us-ascii", "iso-2022-jp", "gb2312",
                                       "shift_jis", "utf-16", "utf-7", "koi8-r", ""};
    const std::size_t line = input.find('\n');
    const std::string_view label = input.substr(0, line), body = line == std::string_view::npos ? "" : input.substr(line + 1);
    RequireUtf8(DecodeCharset(body, label), "DecodeCharset");
    const std::string_view known = kLabels[size % std::size(kLabels)];
    RequireUtf8(DecodeCharset(input, known), "DecodeCharset of a known label");
    return 0;
}
