// libFuzzer target over the update manifest: the whole manifest (whose signature fails for nearly every
// input) and its signed content read as if verified. Only the program's own kinds may refuse; an answer
// must keep every rule of a release record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"
#include "update/AppUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const UpdateChannel channel{"linux-x64",
                                       "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEVXVbUDNOdOQ9H+7uwKO2nGGtXWtoKt3QANgWWfGiN3M"
                                       "4ieeUKHv0dm0XdmtsElcUj0zLfbhV5zr9o4cbf5cI2w==",
                                       "tarnwick.example", "code.example", "/o/r/releases/download/v"};
    for (auto read : {&AppUpdate::Parse, &AppUpdate::ReadPayload})
        testing::Guarded([&] {
            const auto update = read(input, channel);
            if (!update) return;
            testing::Require(update->Bytes >= 1 && update->Bytes <= AppUpdate::kLargestPackage, "package size");
            testing::Require(update->Sha256.size() == 64, "digest length");
            std::string scheme = update->Url.substr(0, 8);
            for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            testing::Require(scheme == "https://", "download address over HTTPS");
            testing::Require(update->Build >= AppUpdate::kLowestBuild, "build floor");
        });
    return 0;
}
