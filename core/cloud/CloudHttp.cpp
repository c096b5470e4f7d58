#include "cloud/CloudHttp.h"

#include <curl/curl.h>

#include <array>
#include <limits>
#include <memory>
#include <mutex>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "cloud/CloudErrors.h"
#include "signin/CurlSupport.h"
#include "signin/HttpsTransport.h"
#include "signin/ProviderHttp.h"

namespace tarnwick {
namespace {

// One mutex per kind of data the share handle holds, as libcurl asks of a handle shared by threads.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ShareLocks*>(user)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) { static_cast<ShareLocks*>(user)->locks[data].unlock(); }

// Idle handles kept per server kind: enough for the few requests that run at once.
constexpr std::size_t kIdleHandles = 8;

}  // namespace

std::optional<std::string> HttpAnswer::Header(std::string_view name) const { return curl::FindHeader(Headers, name); }

std::int32_t RetryAfterSeconds(const std::optional<std::string>& header) {
    if (!header) return 0;
    const std::string_view text = curl::Trim(*header);
    if (text.empty()) return 0;
    std::int64_t seconds = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;  // an HTTP date, or nothing we understand
        seconds = std::min<std::int64_t>(seconds * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
    }
    return static_cast<std::int32_t>(seconds);
}

CloudHttp& CloudHttp::For(CloudServer server) {
    // Made once, even when the first clients are made at the same time; never released.
    static CloudHttp* local = new CloudHttp(Kind::Local);
    static CloudHttp* hosted = new CloudHttp(Kind::Hosted);
    return server == CloudServer::Hosted ? *hosted : *local;
}

CloudHttp& CloudHttp::Organizer() {
    static CloudHttp* organizer = new CloudHttp(Kind::Organizer);
    return *organizer;
}

CloudHttp::CloudHttp(Kind kind) : kind_(kind) {
    curl::Initialise();
    CURLSH* share = curl_share_init();
    auto* locks = new ShareLocks();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, locks);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    share_ = share;
}

CloudHttp::~CloudHttp() = default;  // lives for the whole process

void* CloudHttp::Acquire() const {
    {
        std::lock_guard lock(idleLock_);
        if (!idle_.empty()) {
            void* easy = idle_.back();
            idle_.pop_back();
            return easy;
        }
    }
    CURL* easy = curl_easy_init();
    if (!easy) throw HttpRequestException();
    return easy;
}

void CloudHttp::Release(void* easy) const {
    // Options (and their pointers into the finished request) go back to their defaults; the handle's
    // live connections stay for reuse.
    curl_easy_reset(static_cast<CURL*>(easy));
    std::lock_guard lock(idleLock_);
    if (idle_.size() < kIdleHandles) idle_.push_back(easy);
    else curl_easy_cleanup(static_cast<CURL*>(easy));
}

HttpAnswer CloudHttp::Send(const HttpRequest& request, std::stop_token stop, std::size_t limit) const {
    return Perform(request, stop, limit, nullptr);
}

HttpAnswer CloudHttp::Stream(const HttpRequest& request, std::stop_token stop,
                             const std::function<bool(std::string_view)>& onBody) const {
    return Perform(request, stop, 0, &onBody);
}

HttpAnswer CloudHttp::Stream(const HttpRequest& request, std::stop_token stop, const HeadersSink& onHeaders,
                             const std::function<bool(std::string_view)>& onBody) const {
    return Perform(request, stop, 0, &onBody, &onHeaders);
}

HttpAnswer CloudHttp::Perform(const HttpRequest& request, std::stop_token stop, std::size_t limit,
                              const std::function<bool(std::string_view)>* onBody,
                              const HeadersSink* onHeaders) const {
    HttpsRequest wire;
    wire.Method = request.Method;
    wire.Url = request.Url;
    wire.Headers = request.Headers;
    if (!request.Body.empty() || request.Method == "POST" || request.Method == "PUT") wire.Body = request.Body;
    wire.Limit = limit;
    wire.TimeLimit = kind_ == Kind::Organizer ? kOrganizerTimeLimit : kTimeLimit;
    if (kind_ == Kind::Organizer) {
        wire.Decode = true;
        wire.ConnectTo = ProviderHttp::TestRoutes();
        wire.Direct = !wire.ConnectTo.empty();
    }
    if (onBody) wire.Sink = *onBody;
    if (onHeaders) wire.OnHeaders = *onHeaders;
    wire.Stop = stop;
    wire.Share = static_cast<CURLSH*>(share_);
    wire.ConnectionLifetime = std::chrono::seconds(300);
    // The loopback server is always reached directly, whatever the proxy environment says.
    wire.LoopbackHttp = kind_ == Kind::Local;

    HttpsOutcome outcome;
    try {
        const auto release = [this](CURL* easy) { Release(easy); };
        std::unique_ptr<CURL, decltype(release)> easy(static_cast<CURL*>(Acquire()), release);
        outcome = HttpsTransport::Perform(wire, easy.get());
    } catch (...) {
        // Header lines can carry the bearer token.
        for (auto& [name, value] : wire.Headers) Wipe(value);
        throw;
    }
    for (auto& [name, value] : wire.Headers) Wipe(value);
    if (outcome.Ending == HttpsEnding::TooLarge) throw CloudAnswerTooLargeException();
    HttpsAnswer answer = std::move(outcome).Take();
    return {answer.Status, std::move(answer.Headers), std::move(answer.Body)};
}

}  // namespace tarnwick
