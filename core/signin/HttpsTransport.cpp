#include "signin/HttpsTransport.h"

#include <memory>
#include <stdexcept>

#include "base/Bytes.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

// The status of a status line ("HTTP/1.1 100 Continue"), 0 when it has none.
int StatusOf(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

}  // namespace

HttpsTransport::Transfer::Transfer(CURL* easy, const HttpsRequest& request) : easy_(easy), request_(request) {
    curl::Initialise();
    if (easy_ == nullptr) throw HttpRequestException();
    for (const auto& [name, value] : request.Headers) {
        std::string line = name + ": " + value;
        try {
            curl::Append(headers_, line);
        } catch (...) {
            Wipe(line);
            throw;
        }
        Wipe(line);
    }
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    curl::Append(headers_, "Expect:");
    for (const std::string& line : request.ConnectTo) curl::Append(connectTo_, line);
    for (const std::string& line : request.Resolve) curl::Append(resolve_, line);

    CURL* c = easy_;
    if (request.LoopbackHttp) {
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    } else {
        curl::Secure(c, request.Authority);
        if (request.FollowRedirects > 0) {
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.FollowRedirects));
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        }
    }
    if (request.Direct || request.LoopbackHttp) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(c, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
    if (request.Method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (request.Body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body->size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get());
    if (connectTo_) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo_.get());
    if (resolve_) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_.get());
    if (request.Share != nullptr) curl_easy_setopt(c, CURLOPT_SHARE, request.Share);
    if (request.ConnectionLifetime.count() > 0)
        curl_easy_setopt(c, CURLOPT_MAXLIFETIME_CONN, static_cast<long>(request.ConnectionLifetime.count()));
    if (request.Decode) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (request.OpenSocket) {
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
        if (request.SocketsConnected)
            curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION,
                             +[](void*, curl_socket_t, curlsocktype) { return int(CURL_SOCKOPT_ALREADY_CONNECTED); });
    }
    if (!request.Sink) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.TimeLimit.count()));
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.Limit));
    }
    headerDeadline_ = std::chrono::steady_clock::now() + request.TimeLimit;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
}

std::size_t HttpsTransport::Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t.answer_.Status = StatusOf(line);
    // An interim answer (100 Continue) is no answer yet: its headers are dropped by the next block.
    if (curl::ReadHeaderLine(line, t.answer_.Headers) && (t.answer_.Status >= 200 || t.answer_.Status == 0)) {
        t.headersDone_ = true;
        if (t.request_.OnHeaders && !t.request_.OnHeaders(t.answer_.Status, t.answer_.Headers)) {
            t.stopped_ = true;
            return 0;
        }
    }
    return size * count;
}

std::size_t HttpsTransport::Transfer::OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view chunk(data, size * count);
    if (t.request_.Sink) {
        if (!t.request_.Sink(chunk)) {
            t.stopped_ = true;
            return 0;
        }
        return chunk.size();
    }
    if (!curl::AppendWithin(t.answer_.Body, chunk, t.request_.Limit)) {
        t.tooLarge_ = true;
        return 0;
    }
    if (t.request_.KeepReading) {
        long status = 0;
        curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &status);
        if (!t.request_.KeepReading(status, t.answer_.Body.size())) {
            t.stopped_ = true;
            return 0;
        }
    }
    return chunk.size();
}

int HttpsTransport::Transfer::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request_.Stop.stop_requested()) return 1;
    if (t.request_.Sink && !t.headersDone_ && std::chrono::steady_clock::now() > t.headerDeadline_) {
        t.headerTimeout_ = true;
        return 1;
    }
    return 0;
}

curl_socket_t HttpsTransport::Transfer::OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    return static_cast<Transfer*>(user)->request_.OpenSocket(purpose, address);
}

HttpsOutcome HttpsTransport::Transfer::Finish(CURLcode rc) {
    HttpsOutcome out;
    out.Code = rc;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    answer_.Status = static_cast<int>(status);
    if (char* type = nullptr; curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
        answer_.ContentType = type;
    if (char* location = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        answer_.Location = location;
    out.Answer = std::move(answer_);
    if (rc == CURLE_OK)
        out.Ending = HttpsEnding::Answered;
    else if (stopped_ && rc == CURLE_WRITE_ERROR)
        out.Ending = HttpsEnding::Stopped;
    else if (request_.Stop.stop_requested())
        out.Ending = HttpsEnding::Cancelled;
    else if (rc == CURLE_OPERATION_TIMEDOUT || headerTimeout_)
        out.Ending = HttpsEnding::TimedOut;
    else if (tooLarge_ || rc == CURLE_FILESIZE_EXCEEDED)
        out.Ending = HttpsEnding::TooLarge;
    else
        out.Ending = HttpsEnding::Failed;
    return out;
}

HttpsAnswer HttpsOutcome::Take() && {
    if (Ending == HttpsEnding::Answered || Ending == HttpsEnding::Stopped) return std::move(Answer);
    Wipe(Answer.Body);
    switch (Ending) {
        case HttpsEnding::Cancelled: throw OperationCanceledException();
        case HttpsEnding::TimedOut: throw TimeoutException();
        case HttpsEnding::TooLarge:
            throw HttpRequestException(std::string(), Answer.Status, "Unknown",
                                       std::make_exception_ptr(std::runtime_error("answer over the size limit")));
        default:
            throw HttpRequestException(std::string(), 0, curl::NetworkKind(Code),
                                       std::make_exception_ptr(std::runtime_error(curl_easy_strerror(Code))));
    }
}

HttpsOutcome HttpsTransport::Perform(const HttpsRequest& request, CURL* easy) {
    curl::Initialise();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> own(nullptr, &curl_easy_cleanup);
    if (easy == nullptr) {
        own.reset(curl_easy_init());
        easy = own.get();
    }
    Transfer transfer(easy, request);
    return transfer.Finish(curl_easy_perform(easy));
}

HttpsAnswer HttpsTransport::Send(const HttpsRequest& request) { return Perform(request).Take(); }

}  // namespace tarnwick
