#pragma once
// The update check: the program learns of a newer release from a small manifest its maker publishes and
// signs. `AppUpdate::Check` fetches the stable channel's manifest over HTTPS (no redirects, no cookies,
// 12 s, at most 32,768 bytes), verifies its ECDSA P-256 signature against the key built into the program
// and checks every field before it answers; `Parse` is the same decision on bytes already fetched.
//
// Nothing is downloaded or run here: the record only says where the package for this platform lies, its
// size and its SHA-256 digest, and only a download address on the maker's site, or on the code host under
// the release folder of the very version announced, is ever answered.
//
// Failures: a manifest that is not JSON, lacks a member or has one of the wrong type, carries a bad
// signature or breaks any rule below throws (KeyNotFoundException for a missing member, FormatException
// for a wrong type, UriFormatException for an unreadable address, InvalidDataException otherwise);
// network failures come from ProviderHttp, a manifest over the limit included.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/Errors.h"

namespace tarnwick {

TARNWICK_EXCEPTION(UriFormatException, FormatException);

// Where updates come from: settings of the build (see ui/about/CMakeLists.txt); tests make their own.
struct UpdateChannel {
    std::string Platform;        // the packages' platform name ("linux-x64"); empty: no packages here
    std::string PublicKey;       // Base64 of the signing key's DER SubjectPublicKeyInfo (EC P-256)
    std::string SiteHost;        // the maker's web site: the manifest's host and a download host
    std::string CodeHost;        // the code-hosting host of the release packages
    std::string ReleasePrefix;   // "/" owner "/" repository "/releases/download/v" on the code host
    std::string ManifestUrl() const { return "https://" + SiteHost + "/updates/stable.json"; }
    // A channel that can answer: a platform name and a key.
    bool Usable() const { return !Platform.empty() && !PublicKey.empty(); }

    static const UpdateChannel& Built();
};

struct AppUpdate {
    std::string Version;
    std::int32_t Build = 0;
    std::string Url;
    std::int64_t Bytes = 0;
    std::string Sha256;
    bool operator==(const AppUpdate&) const = default;

    static constexpr std::string_view kProduct = "Tarnwick-Stable";
    static constexpr std::string_view kLowestVersion = "1.0.1";
    static constexpr std::int32_t kLowestBuild = 3;
    static constexpr std::size_t kLargestManifest = 32'768;
    static constexpr std::int64_t kLargestPackage = 536'870'912;

    // The platform name of the packages this program uses; empty when the build has no update channel.
    static std::string Platform() { return UpdateChannel::Built().Usable() ? UpdateChannel::Built().Platform : ""; }

    // Fetches and decides; none when there is nothing newer for this platform.
    static std::optional<AppUpdate> Check(std::stop_token stop) { return Check(UpdateChannel::Built(), stop); }
    static std::optional<AppUpdate> Check(const UpdateChannel& channel, std::stop_token stop);
    static std::optional<AppUpdate> Parse(std::string_view manifest, const UpdateChannel& channel);
    // The rules on the signed content alone, once its signature has been verified.
    static std::optional<AppUpdate> ReadPayload(std::string_view payload, const UpdateChannel& channel);
};

}  // namespace tarnwick
