// libFuzzer target over the change feed's lines and its media type check: the input is split into lines
// at LF, each judged by itself, and the whole input is also taken as a Content-Type value. Nothing may
// throw; a revision comes only from a "data: " line and an object number only from a "data: objects "
// line, and each number read back from its decimal text is the same. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/ChangeFeed.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;
using testing::Require;
using Feed = CloudDevice::ChangeFeed;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)Feed::EventStream(std::string(input));
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, end - start);
        const Feed::Line read = Feed::Read(line);
        if (read.What == Feed::Line::Kind::Revision) {
            Require(line.starts_with("data: "), "a revision from another line");
            const Feed::Line again = Feed::Read("data: " + std::to_string(read.Value));
            Require(again.What == read.What && again.Value == read.Value, "a revision does not read back");
        } else if (read.What == Feed::Line::Kind::Objects) {
            Require(line.starts_with("data: objects "), "an object number from another line");
            const Feed::Line again = Feed::Read("data: objects " + std::to_string(read.Value));
            Require(again.What == read.What && again.Value == read.Value, "an object number does not read back");
        }
        start = end + 1;
    }
    return 0;
}
