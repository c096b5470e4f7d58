#pragma once
// The remote images of a prepared message, fetched only once the reader may load them, and the small
// site icon of a sender's domain. Every fetch goes through one hardened HTTPS client (libcurl):
// - only https on port 443, no user information, no proxy (whatever the environment says), no cookies;
// - names are resolved by us (ImageConnector::Resolve) and only public internet addresses are kept
//   (PublicAddress), handed to libcurl as its only resolution; the socket step checks every address
//   libcurl opens again, so no answer of a resolver can lead it to a private one;
// - redirects are followed by hand, at most 3, and every hop is checked again as the first one was,
//   tracking addresses included (MailProtection::TrackingPath);
// - 8 seconds per request, a byte limit per answer and one per batch, both counted on the decoded
//   bytes while they are read (a declared Content-Length is never trusted alone);
// - at most five images at a time over at most four connections to one server, driven by one libcurl
//   multi handle on the calling thread: no thread of its own.
// Images the server allows to be cached stay in the profile store per account until they expire (at
// most a day), so a message opened again shows them without new requests. Nothing stays in memory
// between calls. A single image that fails is simply missing; cancellation ends a batch with
// OperationCanceledException.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "signin/HttpHeaders.h"

namespace tarnwick {

class AccountCache;
class MailHtml;

using ImageClock = std::chrono::system_clock;

// The images of one reader load: data URLs by placeholder number, and until when the batch may be
// reused (the earliest expiry of its images; an image that may not be reused counts as the earliest
// possible time, and so does a message without remote images).
struct ImageBatch {
    std::map<std::int32_t, std::string> Data;
    ImageClock::time_point Expires = ImageClock::time_point::min();

    bool operator==(const ImageBatch&) const = default;
    std::string ToString() const;
};

// An answer as the download reads it.
struct ImageResponse {
    int Status = 0;
    HttpHeaders Headers;
    std::string Body;
    std::optional<std::string> Header(std::string_view name) const;
};

// How the client reaches a server: the resolution of a host name and the end point one checked
// address is dialled at. Tests replace both (a table of names, their loopback peer); the public-address
// rule between them is never replaced.
struct ImageConnector {
    // IPv4 and IPv6 address texts of host, in the resolver's order; empty when it does not resolve.
    std::function<std::vector<std::string>(const std::string& host)> Resolve;
    // Where a checked address is dialled instead of itself on port 443 (address text, port), or none
    // to refuse it; no function: the address itself.
    std::function<std::optional<std::pair<std::string, int>>(const std::string& address)> Route;
    // A PEM authority trusted instead of the system's (a test's throwaway one); empty: the system's.
    std::filesystem::path Authority;
};

class MailImages {
public:
    static constexpr std::size_t kReaderResponseBytes = 5'000'000;
    static constexpr std::size_t kIconResponseBytes = 512'000;
    static constexpr std::int64_t kBatchBytes = 18'000'000;
    static constexpr int kRedirects = 3;
    static constexpr int kParallel = 5;
    static constexpr int kConnectionsPerServer = 4;
    static constexpr std::chrono::seconds kRequestTime{8};
    static constexpr std::chrono::seconds kLongestReuse{86'400};

    // The hardened client of one batch: its answer limit and its connection step.
    struct Client {
        std::size_t MaximumResponseBytes = kReaderResponseBytes;
        ImageConnector Connector;
    };
    // A client limited to maximumResponseBytes per answer that resolves with the system's resolver.
    static Client MakeClient(std::size_t maximumResponseBytes);
    // The system's resolver (getaddrinfo), an address literal resolving to itself.
    static std::vector<std::string> SystemResolve(const std::string& host);

    // The reader's entry point: the remote images of html, through the cache of account when cache is
    // given (read first, the downloaded cacheable ones written after).
    static ImageBatch LoadForReader(const MailHtml& html, const AccountCache* cache, int account,
                                    std::stop_token token);
    static ImageBatch LoadForReader(const std::vector<std::string>& remote, const AccountCache* cache, int account,
                                    const Client& client, ImageClock::time_point now, std::stop_token token);

    // Fetches the entries of remote whose number is not in existing; expiries (one slot per entry of
    // remote, or none) gets the reuse limit of every image reached without a redirect that is not SVG.
    static std::map<std::int32_t, std::string> Download(const std::vector<std::string>& remote, const Client& client,
                                                        std::stop_token token, bool iconMode,
                                                        const std::map<std::int32_t, std::string>* existing,
                                                        std::vector<ImageClock::time_point>* expiries,
                                                        ImageClock::time_point now);

    // A data URL of the site icon of a lower-case ASCII domain with a dot, or none; never fails on
    // the network.
    static std::optional<std::string> SiteIcon(const std::string& domain, std::stop_token token);
    static std::optional<std::string> SiteIcon(const std::string& domain, const Client& client, std::stop_token token);

    // Whether an IP address (text form) may be contacted: only public internet addresses.
    static bool PublicAddress(std::string_view address);
    // The addresses of host the client may connect to, IPv4 first, each family in the resolver's
    // order. HttpRequestException for a host without a dot, one ending in ".local", or none left.
    static std::vector<std::string> Connect(const std::string& host, const ImageConnector& connector);
    // Until when a response may be reused, from its caching headers; the earliest possible time when
    // it may not.
    static ImageClock::time_point ReuseUntil(const ImageResponse& response, ImageClock::time_point now);
};

}  // namespace tarnwick
