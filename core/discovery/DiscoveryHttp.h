#pragma once
// The HTTP handler of one discovery, over the program's one transport (HttpsTransport): HTTPS only,
// GET only, no redirects followed, no cookies, no proxy (the handler's own connect function opens every
// connection), at most 3 seconds per request and 131,072 bytes of body. The server is held to the
// program's TLS policy against the system's authorities (or, in tests, one authority alone).
//
// libcurl resolves a name before it opens a socket; here the connect function resolves and connects by
// itself, so libcurl is given a placeholder address for the request's host and port, and its socket
// callbacks hand it the connection that the connect function made.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Errors.h"

namespace tarnwick {

class DiscoveryHttp {
  public:
    static constexpr std::chrono::milliseconds kTimeLimit{3000};

    struct ConnectContext {
        std::string Host;
        int Port = 0;
        // The request's deadline; a connection attempt never waits past it.
        std::chrono::steady_clock::time_point Deadline;
    };
    // Returns a connected stream socket (owned by the caller from then on) or throws.
    using Connector = std::function<int(const ConnectContext& context, std::stop_token stop)>;

    struct Answer {
        int Status = 0;
        std::string Body;
    };

    // connect: the function that opens the connections (MailDiscovery::Connect for the real handler).
    explicit DiscoveryHttp(Connector connect, std::size_t largestBody = 131'072);

    // Trusts the authorities of this PEM file instead of the system's, for a test's servers only.
    void TrustOnlyForTests(std::filesystem::path authority) { authority_ = std::move(authority); }

    // GET of an https URL. Throws TimeoutException (the time limit ran out), OperationCanceledException
    // (stop requested), HttpRequestException (connection, TLS, protocol, or a body over the limit).
    Answer Get(const std::string& url, std::stop_token stop) const;

  private:
    Connector connect_;
    std::size_t largestBody_;
    std::optional<std::filesystem::path> authority_;
};

}  // namespace tarnwick
