#include "signin/ProviderHttp.h"

#include <map>
#include <mutex>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "signin/CurlSupport.h"
#include "signin/HttpsTransport.h"

namespace tarnwick {
namespace {

std::mutex gTestMutex;
std::map<std::pair<std::string, int>, int> gTestRoutes;

// The bearer token's line is a secret of the caller's.
void WipeHeaders(HttpHeaders& headers) {
    for (auto& [name, value] : headers) Wipe(value);
}

ProviderAnswer Perform(const std::string& url, const std::string* form, std::string_view bearer,
                       std::stop_token stop, std::size_t limit) {
    ThrowIfCancelled(stop);
    HttpsRequest request;
    request.Method = form != nullptr ? "POST" : "GET";
    request.Url = url;
    request.Headers.emplace_back("Accept", "application/json");
    if (form != nullptr) request.Body = *form;
    request.Limit = limit;
    request.TimeLimit = ProviderHttp::kTimeLimit;
    request.Stop = stop;
    request.ConnectTo = ProviderHttp::TestRoutes();
    request.Direct = !request.ConnectTo.empty();
    if (!bearer.empty()) {
        std::string line = "Bearer ";
        line += bearer;
        request.Headers.emplace_back("Authorization", std::move(line));
    }
    try {
        HttpsAnswer answer = HttpsTransport::Send(request);
        WipeHeaders(request.Headers);
        return {answer.Status, std::move(answer.ContentType), std::move(answer.Location), std::move(answer.Body)};
    } catch (...) {
        WipeHeaders(request.Headers);
        throw;
    }
}

}  // namespace

ProviderAnswer ProviderHttp::PostForm(const std::string& url, const Fields& fields, std::stop_token stop,
                                      std::size_t limit) {
    std::string form = FormEncode(fields);
    try {
        auto answer = Perform(url, &form, {}, stop, limit);
        Wipe(form);
        return answer;
    } catch (...) {
        Wipe(form);
        throw;
    }
}

ProviderAnswer ProviderHttp::Get(const std::string& url, std::string_view bearer, std::stop_token stop,
                                 std::size_t limit) {
    return Perform(url, nullptr, bearer, stop, limit);
}

std::string ProviderHttp::Escape(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
            b == '.' || b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
    }
    return out;
}

std::string ProviderHttp::FormEncode(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += Escape(name);
        out += '=';
        std::string escaped = Escape(value);
        out += escaped;
        Wipe(escaped);
    }
    return out;
}

void ProviderHttp::RouteForTests(const std::string& host, int port, int loopbackPort) {
    std::lock_guard lock(gTestMutex);
    if (loopbackPort == 0)
        gTestRoutes.erase({host, port});
    else
        gTestRoutes[{host, port}] = loopbackPort;
}

std::vector<std::string> ProviderHttp::TestRoutes() {
    std::lock_guard lock(gTestMutex);
    std::vector<std::string> lines;
    for (const auto& [target, port] : gTestRoutes)
        lines.push_back(target.first + ":" + std::to_string(target.second) + ":127.0.0.1:" + std::to_string(port));
    return lines;
}

void ProviderHttp::TrustForTests(const std::filesystem::path& pemFile) { curl::TrustForTests(pemFile); }

}  // namespace tarnwick
