// libFuzzer target over the answer headers an image server sends, read the way the image download
// reads them: the input is header lines as they come off the wire. The header reader never fails, and
// the reuse limit of any answer is either "not reusable" or a time after now and at most a day later.
// Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/MailImages.h"
#include "signin/CurlSupport.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    ImageResponse response;
    response.Status = 200;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
        curl::ReadHeaderLine(line, response.Headers);
        input.remove_prefix(line.size());
    }
    for (const auto& [name, value] : response.Headers)
        for (const char c : name) Require(c < 'A' || c > 'Z', "header names are kept in lower case");
    const ImageClock::time_point now = ImageClock::time_point(std::chrono::seconds(1'800'000'000));
    const ImageClock::time_point until = MailImages::ReuseUntil(response, now);
    Require(until == ImageClock::time_point::min() || (until > now && until <= now + MailImages::kLongestReuse),
            "a reuse limit lies within a day after now");
    return 0;
}
