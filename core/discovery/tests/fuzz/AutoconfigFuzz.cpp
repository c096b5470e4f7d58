// libFuzzer target over the autoconfig reader: the XML reader and the settings picked from what it
// accepts, and the host rule on the raw input. The readers may refuse input only with the program's own
// kinds; settings they give must hold hosts that pass the host rule again unchanged, and ports in range.
// Anything else (a crash, a sanitizer report, a foreign exception, a broken invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "discovery/MailDiscovery.h"
#include "support/FuzzGuard.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

void Check(const tarnwick::Endpoint& endpoint) {
    Require(tarnwick::MailDiscovery::Host(endpoint.Host) == endpoint.Host);
    Require(endpoint.Port >= 1 && endpoint.Port <= 65535);
    Require(!endpoint.Login.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarnwick::MailDiscovery;
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (auto host = MailDiscovery::Host(input)) Require(MailDiscovery::Host(*host) == host);
    tarnwick::testing::Guarded([&] {
        const auto document = tarnwick::XmlDocument::Parse(input, MailDiscovery::kLargestDocument);
        for (const bool pop : {false, true}) {
            const auto settings = MailDiscovery::ReadConfig(document, "example.org", "anne@example.org", pop);
            if (!settings) continue;
            Check(settings->Incoming);
            Check(settings->Outgoing);
        }
    });
    return 0;
}
