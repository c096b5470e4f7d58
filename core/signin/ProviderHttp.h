#pragma once
// The HTTPS exchanges of the sign-in flows and the providers' APIs: a form post to a token endpoint and
// a GET with an optional bearer token, over the program's one transport (HttpsTransport: https only
// under the TLS policy, redirects never followed, so a 3xx comes back as it is, no cookie kept). The
// answer is read whole, up to a limit. The proxy environment is honoured.
//
// Secrets (form fields, bearer tokens) are wiped from the buffers this code made once the request is
// done, and never logged; every answer body is returned as it came, for the caller to read.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

struct ProviderAnswer {
    int Status = 0;
    std::string ContentType;  // as sent, empty when none
    std::string Location;     // where a redirect points (never followed), empty otherwise
    std::string Body;
    bool Success() const { return Status >= 200 && Status <= 299; }
};

class ProviderHttp {
  public:
    // Larger answers are refused: no provider answer of a sign-in or a listing comes near this.
    static constexpr std::size_t kLargestAnswer = 8'000'000;
    // The whole exchange, as the usual HTTP clients' default.
    static constexpr std::chrono::seconds kTimeLimit{100};

    using Fields = std::vector<std::pair<std::string, std::string>>;

    // POST of application/x-www-form-urlencoded fields, asking for JSON. Any status comes back; fails
    // with HttpRequestException on the way (connection, TLS, an answer over `limit`, its status then
    // kept), TimeoutException or OperationCanceledException.
    static ProviderAnswer PostForm(const std::string& url, const Fields& fields, std::stop_token stop,
                                   std::size_t limit = kLargestAnswer);
    // GET, with "Authorization: Bearer " + bearer when bearer is not empty; failures as PostForm.
    static ProviderAnswer Get(const std::string& url, std::string_view bearer, std::stop_token stop,
                              std::size_t limit = kLargestAnswer);

    // RFC 3986 percent-encoding of everything but the unreserved characters.
    static std::string Escape(std::string_view text);
    // name=value pairs, each side escaped, joined by "&".
    static std::string FormEncode(const Fields& fields);

    // Only tests call these. Every later request to host:port goes to this loopback port instead (no
    // proxy), while the certificate must still name the host; a port of 0 ends the route. The second
    // makes every HTTPS request of the process (these, the sync service's) trust this PEM authority
    // alone (the test's throwaway one); an empty path ends that.
    static void RouteForTests(const std::string& host, int port, int loopbackPort);
    static void TrustForTests(const std::filesystem::path& pemFile);
    // The routes above as libcurl's CURLOPT_CONNECT_TO lines, for the other pooled clients of the
    // process (the organizer's transport); empty outside tests.
    static std::vector<std::string> TestRoutes();
};

}  // namespace tarnwick
