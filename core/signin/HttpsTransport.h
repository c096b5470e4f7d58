#pragma once
// The one HTTP transport of the program, over libcurl: the provider exchanges and APIs, the sync
// service, discovery, remote images and every later client (DAV, Google, Graph) hand it a request and
// read back the status, the headers and the body, so a rule of the wire is set here once.
//
// Contract of a transfer:
// - https only, under the program's TLS policy (curl::Secure): a server that fails it is refused in the
//   handshake, before a request line leaves. `LoopbackHttp` (the local sync server) is the one plain
//   HTTP route, and it never goes through a proxy.
// - no redirect followed unless the request asks for `FollowRedirects` hops, and then to https only;
//   otherwise a 3xx comes back as it is, its target in `Location`. No cookie is kept.
// - the proxy environment is honoured unless the request is `Direct`.
// - `TimeLimit` covers the whole exchange; with a `Sink` it runs only until the headers are in.
// - the body is kept up to `Limit` bytes, counted on the bytes as they are read (libcurl's own limit
//   trusts a declared Content-Length alone); a `Sink` takes the body instead of the answer.
// - a stop requested on `Stop` ends the exchange within a progress tick.
// - header lines can carry a bearer token: the copies handed to libcurl are wiped when it is done.
// Perform never throws for the exchange itself: it tells how it ended, so a client can map each ending
// to its own failure. Send throws the program's failures for the endings that are no answer.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "signin/CurlSupport.h"
#include "signin/HttpHeaders.h"

namespace tarnwick {

struct HttpsRequest {
    // What is sent. Body, when there is one, is sent as it stands and must outlive the transfer.
    std::string Method = "GET";
    std::string Url;
    HttpHeaders Headers;
    std::optional<std::string_view> Body;

    // How the answer is read.
    std::size_t Limit = 0;
    std::chrono::milliseconds TimeLimit{0};
    std::function<bool(std::string_view chunk)> Sink;  // false stops the transfer (ending Stopped)
    // Asked after each kept chunk with the status and the bytes kept so far; false stops (Stopped).
    std::function<bool(long status, std::size_t kept)> KeepReading;
    // Called once the headers of the final answer are in, before any of its body; false stops (Stopped).
    std::function<bool(int status, const HttpHeaders& headers)> OnHeaders;
    bool Decode = false;  // ask for every content coding libcurl knows and keep the decoded bytes
    int FollowRedirects = 0;
    std::stop_token Stop;

    // How the server is reached.
    bool Direct = false;                 // never a proxy, whatever the environment says
    std::vector<std::string> ConnectTo;  // CURLOPT_CONNECT_TO lines: "host:port:address:port"
    std::vector<std::string> Resolve;    // CURLOPT_RESOLVE lines: "host:port:address[,address]"
    // Opens each connection's socket in libcurl's place (CURL_SOCKET_BAD refuses the address);
    // `SocketsConnected` when the sockets it hands out are connected already.
    std::function<curl_socket_t(curlsocktype purpose, curl_sockaddr* address)> OpenSocket;
    bool SocketsConnected = false;
    std::filesystem::path Authority;  // a PEM authority trusted alone (tests); empty: the system's
    CURLSH* Share = nullptr;          // DNS and TLS sessions shared with other handles
    std::chrono::seconds ConnectionLifetime{0};  // a pooled connection is not reused past this; 0: no limit
    bool LoopbackHttp = false;
};

struct HttpsAnswer {
    int Status = 0;
    HttpHeaders Headers;      // of the last block, names in lower case, in the order received
    std::string ContentType;  // as sent, empty when none
    std::string Location;     // where a redirect that was not followed points, empty otherwise
    std::string Body;
    std::optional<std::string> Header(std::string_view name) const { return curl::FindHeader(Headers, name); }
};

enum class HttpsEnding {
    Answered,   // the whole answer came (any status)
    Stopped,    // the Sink or KeepReading asked to stop; the answer holds what came until then
    Cancelled,  // Stop was requested
    TimedOut,
    TooLarge,   // the body went over Limit
    Failed,     // connection, TLS, protocol: Code tells which
};

struct HttpsOutcome {
    HttpsEnding Ending = HttpsEnding::Failed;
    CURLcode Code = CURLE_OK;
    HttpsAnswer Answer;

    // The answer of Answered or Stopped; otherwise the body is wiped and this throws
    // OperationCanceledException, TimeoutException, or HttpRequestException (over the limit: the
    // network kind "Unknown" with the status; a failed exchange: the kind of its libcurl code).
    HttpsAnswer Take() &&;
};

class HttpsTransport {
  public:
    // One transfer on an easy handle the caller owns (a pooled one may be reused once it is reset, or
    // the handle added to a multi handle). The request must outlive the transfer, and the transfer must
    // stay where it is while libcurl runs it. HttpRequestException when the handle cannot be set up,
    // and then it must not be performed.
    class Transfer {
      public:
        Transfer(CURL* easy, const HttpsRequest& request);
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        CURL* Handle() const { return easy_; }
        // How the transfer ended, once libcurl gave rc for it.
        HttpsOutcome Finish(CURLcode rc);

      private:
        static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);
        static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user);
        static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
        static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);

        CURL* easy_;
        const HttpsRequest& request_;
        curl::WipedList headers_;
        curl::WipedList connectTo_;
        curl::WipedList resolve_;
        HttpsAnswer answer_;
        std::chrono::steady_clock::time_point headerDeadline_;
        bool headersDone_ = false;
        bool tooLarge_ = false;
        bool stopped_ = false;
        bool headerTimeout_ = false;
    };

    // The exchange on a handle of its own (or on easy, which the caller resets afterwards).
    static HttpsOutcome Perform(const HttpsRequest& request, CURL* easy = nullptr);
    // Perform(request).Take().
    static HttpsAnswer Send(const HttpsRequest& request);
};

}  // namespace tarnwick
