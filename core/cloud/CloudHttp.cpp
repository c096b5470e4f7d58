#include "cloud/CloudHttp.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "cloud/CloudErrors.h"
#include "signin/CurlSupport.h"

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

struct Transfer {
    HttpAnswer answer;
    std::size_t limit = 0;
    const std::function<bool(std::string_view)>* onBody = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    std::chrono::steady_clock::time_point headerDeadline;
    bool headersDone = false;
    bool tooLarge = false;
    bool headerTimeout = false;
    bool stopped = false;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (curl::ReadHeaderLine(std::string_view(data, size * count), t.answer.Headers) &&
        (t.answer.Status >= 200 || t.answer.Status == 0))
        t.headersDone = true;
    return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view chunk(data, size * count);
    if (t.onBody) {
        if (!(*t.onBody)(chunk)) {
            t.stopped = true;
            return 0;
        }
        return chunk.size();
    }
    // libcurl checks only a declared Content-Length: a chunked or undeclared answer is counted here.
    if (!curl::AppendWithin(t.answer.Body, chunk, t.limit)) {
        t.tooLarge = true;
        return 0;
    }
    return chunk.size();
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.cancelled && t.cancelled->load()) return 1;
    if (!t.headersDone && std::chrono::steady_clock::now() > t.headerDeadline) {
        t.headerTimeout = true;
        return 1;
    }
    return 0;
}

// Idle handles kept per server kind: enough for the few requests that run at once.
constexpr std::size_t kIdleHandles = 8;
// Header lines can carry the bearer token: wiped before libcurl frees them.
struct ListDeleter {
    void operator()(curl_slist* l) const {
        for (curl_slist* item = l; item != nullptr; item = item->next) Wipe(item->data, std::strlen(item->data));
        curl_slist_free_all(l);
    }
};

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
    static CloudHttp* local = new CloudHttp(CloudServer::Local);
    static CloudHttp* hosted = new CloudHttp(CloudServer::Hosted);
    return server == CloudServer::Hosted ? *hosted : *local;
}

CloudHttp::CloudHttp(CloudServer server) : server_(server) {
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

HttpAnswer CloudHttp::Send(const HttpRequest& request, const std::atomic<bool>* cancelled, std::size_t limit) const {
    return Perform(request, cancelled, limit, nullptr);
}

HttpAnswer CloudHttp::Stream(const HttpRequest& request, const std::atomic<bool>* cancelled,
                             const std::function<bool(std::string_view)>& onBody) const {
    return Perform(request, cancelled, 0, &onBody);
}

HttpAnswer CloudHttp::Perform(const HttpRequest& request, const std::atomic<bool>* cancelled, std::size_t limit,
                              const std::function<bool(std::string_view)>* onBody) const {
    const auto release = [this](CURL* easy) { Release(easy); };
    std::unique_ptr<CURL, decltype(release)> easy(static_cast<CURL*>(Acquire()), release);
    CURL* c = easy.get();
    Transfer t;
    t.limit = limit;
    t.onBody = onBody;
    t.cancelled = cancelled;
    t.headerDeadline = std::chrono::steady_clock::now() + kTimeLimit;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.Headers) {
        std::string line = name + ": " + value;
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
        Wipe(line);
    }
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    const bool hosted = server_ == CloudServer::Hosted;
    curl_easy_setopt(c, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
    curl_easy_setopt(c, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, hosted ? "https" : "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_MAXLIFETIME_CONN, 300L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
    if (request.Method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (!request.Body.empty() || request.Method == "POST" || request.Method == "PUT") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (hosted) {
        // A staging service or a test's fake presents a certificate of its own CA.
        if (const char* ca = std::getenv("TARNWICK_CLOUD_CA"); ca != nullptr && ca[0] != '\0')
            curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    } else {
        // The loopback server is always reached directly, whatever the proxy environment says.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }
    if (!onBody) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeLimit.count()));
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.answer.Status = static_cast<int>(status);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped)) return std::move(t.answer);
    if (cancelled && cancelled->load()) throw OperationCanceledException();
    if (rc == CURLE_OPERATION_TIMEDOUT || t.headerTimeout) throw TimeoutException();
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) throw CloudAnswerTooLargeException();
    throw HttpRequestException(std::string(), 0, curl::NetworkKind(rc),
                               std::make_exception_ptr(std::runtime_error(curl_easy_strerror(rc))));
}

}  // namespace tarnwick
