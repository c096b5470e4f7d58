#include "signin/ProviderHttp.h"

#include <curl/curl.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "signin/CurlSupport.h"

namespace tarnwick {
namespace {

std::mutex gTestMutex;
std::map<std::pair<std::string, int>, int> gTestRoutes;
std::filesystem::path gTestAuthority;

struct Transfer {
    ProviderAnswer answer;
    std::size_t limit = 0;
    std::stop_token stop;
    bool tooLarge = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!curl::AppendWithin(t.answer.Body, std::string_view(data, length), t.limit)) {
        t.tooLarge = true;
        return 0;
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// Header lines and slist copies can carry a bearer token: wiped before libcurl frees them.
struct ListDeleter {
    void operator()(curl_slist* list) const {
        for (curl_slist* item = list; item != nullptr; item = item->next)
            Wipe(item->data, std::strlen(item->data));
        curl_slist_free_all(list);
    }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

void Append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw HttpRequestException();
    list.release();
    list.reset(grown);
}

ProviderAnswer Perform(const std::string& url, const std::string* form, std::string_view bearer,
                       std::stop_token stop, std::size_t limit) {
    curl::Initialise();
    ThrowIfCancelled(stop);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) throw HttpRequestException();
    CURL* c = easy.get();
    Transfer t;
    t.limit = limit;
    t.stop = stop;

    List headers;
    Append(headers, "Accept: application/json");
    if (!bearer.empty()) {
        std::string line = "Authorization: Bearer ";
        line += bearer;
        Append(headers, line);
        Wipe(line);
    }
    List routes;
    std::string authority;
    {
        std::lock_guard lock(gTestMutex);
        for (const auto& [target, port] : gTestRoutes)
            Append(routes,
                   target.first + ":" + std::to_string(target.second) + ":127.0.0.1:" + std::to_string(port));
        authority = gTestAuthority.string();
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(ProviderHttp::kTimeLimit).count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (routes) {
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, routes.get());
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }
    if (!authority.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, authority.c_str());
    if (form != nullptr) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, form->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.answer.Status = static_cast<int>(status);
    if (char* type = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
        t.answer.ContentType = type;
    if (char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        t.answer.Location = location;
    if (rc == CURLE_OK) return std::move(t.answer);
    Wipe(t.answer.Body);
    if (stop.stop_requested()) throw OperationCanceledException();
    if (rc == CURLE_OPERATION_TIMEDOUT) throw TimeoutException();
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw HttpRequestException(std::string(), t.answer.Status, "Unknown",
                                   std::make_exception_ptr(std::runtime_error("answer over the size limit")));
    throw HttpRequestException(std::string(), 0, curl::NetworkKind(rc),
                               std::make_exception_ptr(std::runtime_error(curl_easy_strerror(rc))));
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

void ProviderHttp::TrustForTests(const std::filesystem::path& pemFile) {
    std::lock_guard lock(gTestMutex);
    gTestAuthority = pemFile;
}

}  // namespace tarnwick
