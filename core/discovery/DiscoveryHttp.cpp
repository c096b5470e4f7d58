#include "discovery/DiscoveryHttp.h"

#include <curl/curl.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <stdexcept>

namespace tarnwick {
namespace {

struct Transfer {
    const DiscoveryHttp::Connector* connect = nullptr;
    DiscoveryHttp::ConnectContext context;
    std::stop_token stop;
    std::size_t largest = 0;
    std::string body;
    bool tooLarge = false;
    std::exception_ptr connectFailure;
};

curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr*) {
    auto& t = *static_cast<Transfer*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    try {
        return (*t.connect)(t.context, t.stop);
    } catch (...) {
        t.connectFailure = std::current_exception();
        return CURL_SOCKET_BAD;
    }
}

// The connect function handed over a connected socket: libcurl must not connect it again.
int OnSocketOptions(void*, curl_socket_t, curlsocktype) {
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // libcurl checks only a declared Content-Length: a chunked or undeclared answer is counted here.
    if (t.body.size() + n > t.largest) {
        t.tooLarge = true;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct UrlParts {
    std::string host;
    int port = 0;
};

UrlParts Split(const std::string& url) {
    const auto free = [](CURLU* u) { curl_url_cleanup(u); };
    std::unique_ptr<CURLU, decltype(free)> parsed(curl_url(), free);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw FormatException();
    char* host = nullptr;
    char* port = nullptr;
    UrlParts parts;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = host;
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        parts.port = std::atoi(port);
    curl_free(host);
    curl_free(port);
    if (parts.host.empty() || parts.port < 1 || parts.port > 65535) throw FormatException();
    return parts;
}

}  // namespace

DiscoveryHttp::DiscoveryHttp(Connector connect, std::size_t largestBody)
    : connect_(std::move(connect)), largestBody_(largestBody) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) throw HttpRequestException();
}

DiscoveryHttp::Answer DiscoveryHttp::Get(const std::string& url, std::stop_token stop) const {
    const UrlParts parts = Split(url);
    Transfer t;
    t.connect = &connect_;
    t.context = {parts.host, parts.port, std::chrono::steady_clock::now() + kTimeLimit};
    t.stop = stop;
    t.largest = largestBody_;

    const auto cleanup = [](CURL* c) { curl_easy_cleanup(c); };
    std::unique_ptr<CURL, decltype(cleanup)> easy(curl_easy_init(), cleanup);
    if (!easy) throw HttpRequestException();
    CURL* c = easy.get();
    // The placeholder address; OnOpenSocket ignores it and lets the connect function resolve the name.
    const std::string placeholder = parts.host + ":" + std::to_string(parts.port) + ":127.0.0.1";
    const auto freeList = [](curl_slist* l) { curl_slist_free_all(l); };
    std::unique_ptr<curl_slist, decltype(freeList)> resolve(curl_slist_append(nullptr, placeholder.c_str()),
                                                            freeList);

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeLimit.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(largestBody_));
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, OnSocketOptions);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (authority_) curl_easy_setopt(c, CURLOPT_CAINFO, authority_->c_str());

    const CURLcode rc = curl_easy_perform(c);
    if (stop.stop_requested()) throw OperationCanceledException();
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return {static_cast<int>(status), std::move(t.body)};
    }
    if (t.connectFailure) {
        try {
            std::rethrow_exception(t.connectFailure);
        } catch (const TimeoutException&) {
            throw;
        } catch (const OperationCanceledException&) {
            throw;
        } catch (...) {
            throw HttpRequestException(std::string(), 0, "ConnectionError", std::current_exception());
        }
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) throw TimeoutException();
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw HttpRequestException(std::string(), 0, "Unknown",
                                   std::make_exception_ptr(std::runtime_error("answer over the limit")));
    // Every failure only skips the URL, so the kind of network failure is not told apart here.
    throw HttpRequestException(std::string(), 0, "Unknown",
                               std::make_exception_ptr(std::runtime_error(curl_easy_strerror(rc))));
}

}  // namespace tarnwick
