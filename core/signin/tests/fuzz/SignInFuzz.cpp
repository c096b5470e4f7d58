// libFuzzer target over what the sign-in reads from outside: the query of the browser's redirect request
// and an ID token with the key set it is checked against (input: key set JSON, a newline, the token). The
// readers may refuse only with the program's own kinds; a token they take must carry the claims the
// rules asked for. Anything else (a crash, a sanitizer report, a foreign exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signin/IdToken.h"
#include "signin/LoopbackReceiver.h"
#include "support/FuzzGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"code", "state", "error"}) (void)tarnwick::QueryParameter(input, name);

    const std::size_t newline = input.find('\n');
    const std::string_view keys = input.substr(0, newline);
    const std::string_view token =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const auto keySet = nlohmann::json::parse(keys, nullptr, false);
    const tarnwick::IdTokenRules rules{{"https://issuer.example.test"}, "client", "nonce", 1'800'000'000};
    tarnwick::testing::Guarded([&] {
        const auto claims = tarnwick::VerifyIdToken(token, keySet, rules);
        if (claims.value("aud", nlohmann::json()).is_null() || claims.value("nonce", "") != "nonce")
            std::abort();
    });
    return 0;
}
