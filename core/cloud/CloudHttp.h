#pragma once
// The pooled HTTP transport of the sync service client and of the organizer clients (DAV, Google,
// Graph), over the program's one transport (HttpsTransport). One instance per server kind is shared by
// every client of the process, so connections are pooled across clients and recycled after 5 minutes. libcurl does not support one connection cache shared by concurrent threads, so the pool is
// one of idle easy handles, each with its live connections; DNS and TLS sessions are shared. Redirects
// are never followed, cookies never kept; the hosted kind speaks only HTTPS under the program's TLS
// policy and honours the proxy environment, the local kind speaks only HTTP and never uses a proxy.
// The organizer kind is the hosted one with every content coding libcurl knows decoded (the size limit
// counts the decoded bytes as they are written, so a small compressed body cannot inflate past it), a
// time limit of 100 seconds over the whole exchange, and the test routes of ProviderHttp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/CloudServer.h"
#include "signin/HttpHeaders.h"

namespace tarnwick {

struct HttpRequest {
    std::string Method = "GET";
    std::string Url;
    HttpHeaders Headers;
    std::string Body;
};

struct HttpAnswer {
    int Status = 0;
    // Names in lower case, in the order received.
    HttpHeaders Headers;
    std::string Body;
    // The first header of that name (case-insensitive), or nullopt.
    std::optional<std::string> Header(std::string_view name) const;
    bool Success() const { return Status >= 200 && Status <= 299; }
};

class CloudHttp {
public:
    static constexpr std::size_t kLargestAnswer = 2'097'152;
    static constexpr std::chrono::milliseconds kTimeLimit{8000};

    static CloudHttp& For(CloudServer server);
    // The one client of the DAV, Google and Graph requests of the process.
    static CloudHttp& Organizer();
    static constexpr std::size_t kLargestOrganizerAnswer = 12'000'000;
    static constexpr std::chrono::milliseconds kOrganizerTimeLimit{100'000};

    // Sends and reads the answer whole. The time limit covers the whole exchange. Fails with
    // TimeoutException, CloudAnswerTooLargeException (over `limit`), OperationCanceledException (when
    // stop is requested) or HttpRequestException (connection, TLS).
    HttpAnswer Send(const HttpRequest& request, std::stop_token stop, std::size_t limit = kLargestAnswer) const;

    // Sends and hands the body to onBody as it arrives (return false to stop); the time limit runs
    // only until the headers have arrived. The answer's Body stays empty.
    HttpAnswer Stream(const HttpRequest& request, std::stop_token stop,
                      const std::function<bool(std::string_view)>& onBody) const;
    // The same, with the status and headers handed to onHeaders before the body (false stops).
    using HeadersSink = std::function<bool(int status, const HttpHeaders& headers)>;
    HttpAnswer Stream(const HttpRequest& request, std::stop_token stop, const HeadersSink& onHeaders,
                      const std::function<bool(std::string_view)>& onBody) const;

    CloudHttp(const CloudHttp&) = delete;
    ~CloudHttp();

private:
    enum class Kind { Local, Hosted, Organizer };
    explicit CloudHttp(Kind kind);
    HttpAnswer Perform(const HttpRequest& request, std::stop_token stop, std::size_t limit,
                       const std::function<bool(std::string_view)>* onBody,
                       const HeadersSink* onHeaders = nullptr) const;

    void* Acquire() const;
    void Release(void* easy) const;

    Kind kind_;
    void* share_ = nullptr;
    mutable std::mutex idleLock_;
    mutable std::vector<void*> idle_;
};

// The seconds of a Retry-After header: only the delta form counts (a date or nothing gives 0),
// clamped to 0 .. 2,147,483,647.
std::int32_t RetryAfterSeconds(const std::optional<std::string>& header);

}  // namespace tarnwick
