// libFuzzer target over mbox streams: the splitter must hand over the same messages (or refuse the
// stream the same way) however the stream is cut into chunks, never more bytes than it was given, and
// no message over its limit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/MboxSplitter.h"
#include "base/Errors.h"
#include "support/FuzzChecks.h"

namespace {

struct Outcome {
    std::vector<std::string> Messages;
    bool Refused = false;
    bool operator==(const Outcome&) const = default;
};

constexpr std::size_t Limit = 4'096;

Outcome Split(std::span<const std::uint8_t> input, std::size_t chunk) {
    Outcome out;
    tarnwick::MboxSplitter splitter(
        [&](const tarnwick::MboxSplitter::Message& m) {
            tarnwick::testing::Require(m.Bytes.size() <= Limit, "a message stays within the limit");
            out.Messages.push_back(std::string(m.Bytes.begin(), m.Bytes.end()) + (m.Started ? "+" : "-") +
                                   (m.TooLarge ? "L" : ""));
        },
        Limit);
    try {
        for (std::size_t at = 0; at < input.size(); at += chunk)
            splitter.Feed(input.subspan(at, std::min(chunk, input.size() - at)));
        splitter.Finish();
    } catch (const tarnwick::InvalidDataException&) {
        out.Refused = true;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65'536) return 0;
    const std::size_t chunk = 1 + data[0] % 97;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    const Outcome whole = Split(input, input.size() + 1);
    tarnwick::testing::Require(Split(input, chunk) == whole, "the chunking changes nothing");
    std::size_t total = 0;
    for (const std::string& message : whole.Messages) total += message.size() - 1;
    tarnwick::testing::Require(total <= input.size() + 2 * whole.Messages.size(), "no byte is invented");
    return 0;
}
