#include "discovery/DiscoveryHttp.h"

#include <curl/curl.h>

#include <exception>
#include <memory>

#include "signin/HttpsTransport.h"

namespace tarnwick {
namespace {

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
    curl::Initialise();
}

DiscoveryHttp::Answer DiscoveryHttp::Get(const std::string& url, std::stop_token stop) const {
    const UrlParts parts = Split(url);
    const ConnectContext context{parts.host, parts.port, std::chrono::steady_clock::now() + kTimeLimit};
    std::exception_ptr connectFailure;

    HttpsRequest request;
    request.Url = url;
    request.Limit = largestBody_;
    request.TimeLimit = kTimeLimit;
    request.Stop = stop;
    request.Direct = true;
    // The placeholder address; the socket step ignores it and lets the connect function resolve the name.
    request.Resolve.push_back(parts.host + ":" + std::to_string(parts.port) + ":127.0.0.1");
    request.OpenSocket = [&](curlsocktype purpose, curl_sockaddr*) -> curl_socket_t {
        if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
        try {
            return connect_(context, stop);
        } catch (...) {
            connectFailure = std::current_exception();
            return CURL_SOCKET_BAD;
        }
    };
    request.SocketsConnected = true;
    request.Authority = authority_.value_or(std::filesystem::path());

    HttpsOutcome outcome = HttpsTransport::Perform(request);
    if (stop.stop_requested()) throw OperationCanceledException();
    if (outcome.Ending == HttpsEnding::Answered) return {outcome.Answer.Status, std::move(outcome.Answer.Body)};
    if (connectFailure) {
        try {
            std::rethrow_exception(connectFailure);
        } catch (const TimeoutException&) {
            throw;
        } catch (const OperationCanceledException&) {
            throw;
        } catch (...) {
            throw HttpRequestException(std::string(), 0, "ConnectionError", std::current_exception());
        }
    }
    // Every failure only skips the URL; the kind is kept for the diagnostic log. No ending but an
    // answer is left here, and Take throws for each.
    std::move(outcome).Take();
    throw HttpRequestException();
}

}  // namespace tarnwick
