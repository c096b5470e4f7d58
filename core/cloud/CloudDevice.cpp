// CloudDevice: the client frame (addresses, headers, limits, the error contract, the probe).
#include "cloud/CloudDevice.h"

#include <curl/curl.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/ReleaseChannel.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudLabels.h"
#include "cloud/TransferPacing.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// Compared with the whole path of a request, so it includes the "/v2/" that ends the base address
// and the "verification/" that PostWiped puts in front.
constexpr std::string_view kVerificationMailPath = "/v2/verification/start";

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Equality covers only scheme, host, port and path. Code that compares two values must handle the
// rest itself: Identify refuses any extra, SameAddress compares user, query and fragment
// separately.
struct UrlParts {
    std::string scheme, host, port, path;
    bool extra = false;  // user information, query or fragment
    std::string user, query, fragment;
    bool operator==(const UrlParts& other) const {
        return scheme == other.scheme && host == other.host && port == other.port && path == other.path;
    }
};

void WipeHeaders(HttpHeaders& headers) {
    for (auto& [name, value] : headers) Wipe(value);
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Splits an address into comparable parts, or gives nothing when curl cannot parse it. Scheme and
// host are lower-cased because their case has no meaning; the path keeps its case.
std::optional<UrlParts> ParseUrl(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    const std::string copy(text);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        // A part that the address lacks is reported as an error code, which becomes an empty
        // optional here.
        if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
        std::string out(value);
        // curl allocates the text for the caller, so it is copied first and then released with
        // curl's own function.
        curl_free(value);
        return out;
    };
    UrlParts parts;
    parts.scheme = AsciiLower(part(CURLUPART_SCHEME, 0).value_or(""));
    parts.host = AsciiLower(part(CURLUPART_HOST, 0).value_or(""));
    parts.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    parts.path = part(CURLUPART_PATH, 0).value_or("");
    parts.user = part(CURLUPART_USER, 0).value_or("") + ":" + part(CURLUPART_PASSWORD, 0).value_or("");
    parts.query = part(CURLUPART_QUERY, 0).value_or("");
    parts.fragment = part(CURLUPART_FRAGMENT, 0).value_or("");
    parts.extra = part(CURLUPART_USER, 0) || part(CURLUPART_PASSWORD, 0) || part(CURLUPART_QUERY, 0) ||
                  part(CURLUPART_FRAGMENT, 0) || copy.find_first_of("?#@") != std::string::npos;
    return parts;
}

// Ordinal comparison ignoring case: both sides upper-cased unit by unit.
std::u16string UpperUnits(std::string_view text) {
    std::u16string units = ToUtf16(text);
    // Maps one unit to one unit, so the length never changes and characters stored as surrogate
    // pairs keep their case.
    for (char16_t& c : units) c = static_cast<char16_t>(u_toupper(c));
    return units;
}

std::string_view TrimWhite(std::string_view text) {
    const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// The result ends with a slash because request paths such as "ready" are appended directly. The
// port matters only for the local server; the hosted one ignores it.
std::string CloudDevice::Address(CloudServer server, int port) {
    if (server == CloudServer::Hosted) return "https://" + ReleaseChannel::Host() + "/v2/";
    if (server == CloudServer::Local && port >= 1 && port <= 65535)
        return "http://127.0.0.1:" + std::to_string(port) + "/v2/";
    throw ArgumentOutOfRangeException();
}

CloudServer CloudDevice::Identify(std::string_view address) {
    const auto parts = ParseUrl(address);
    if (parts && !parts->extra) {
        if (*parts == *ParseUrl(Address(CloudServer::Hosted, 0))) return CloudServer::Hosted;
        const int port = std::atoi(parts->port.c_str());
        if (port > 0 && port <= 65535 && *parts == *ParseUrl(Address(CloudServer::Local, port)))
            return CloudServer::Local;
    }
    throw ArgumentException("Adresse Cloud non autorisée.");
}

bool CloudDevice::SameAddress(std::string_view a, std::string_view b) {
    const auto x = ParseUrl(a), y = ParseUrl(b);
    // An address that cannot be parsed equals nothing, not even itself.
    return x && y && *x == *y && x->user == y->user && x->query == y->query && x->fragment == y->fragment;
}

std::vector<std::string> CloudDevice::Addresses(const CloudSettings* settings, const std::vector<std::string>& more) {
    std::vector<std::string> all;
    if (settings && settings->Accounts)
        for (const auto& account : *settings->Accounts) all.push_back(account.Address);
    all.insert(all.end(), more.begin(), more.end());
    std::vector<std::pair<std::u16string, std::string>> kept;
    for (const auto& address : all) {
        std::u16string key = UpperUnits(address);
        if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == key; }))
            kept.emplace_back(std::move(key), address);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [key, address] : kept) out.push_back(std::move(address));
    return out;
}

// Without an identity the client is anonymous and sends no Authorization header. The headers are
// built once here and copied into each request.
CloudDevice::CloudDevice(CloudServer server, std::optional<DeviceIdentity> identity, int port) : server_(server) {
    if (identity && identity->Server != server)
        throw InvalidOperationException("Identité Cloud incompatible avec le serveur.");
    identity_ = std::move(identity);
    base_ = Address(server, port);
    headers_.emplace_back("X-Tarnwick-Organizer", "2");
    if (identity_) headers_.emplace_back("Authorization", "Bearer " + Base64Encode(identity_->Token.span()));
}

CloudDevice::~CloudDevice() {
    // This only asks running requests to stop and does not wait for them. A call on another thread
    // must have returned before the object is destroyed, since it still uses the members.
    Dispose();
    WipeHeaders(headers_);
}

// Final: a stop source cannot be reset, so each later request fails with
// OperationCanceledException before anything is sent.
void CloudDevice::Dispose() noexcept { disposed_.request_stop(); }

HttpRequest CloudDevice::Request(std::string_view method, std::string_view path, std::string body,
                                 std::string_view contentType) const {
    if (disposed_.stop_requested()) throw OperationCanceledException();
    HttpRequest request{std::string(method), base_ + std::string(path), headers_, std::move(body)};
    if (!contentType.empty()) request.Headers.emplace_back("Content-Type", std::string(contentType));
    return request;
}

namespace {

// The bearer header carries the device token, and some bodies carry secrets (a password, a grant).
struct WipedRequest {
    // Wiping works for const instances too, because a destructor may modify the members of a const
    // object.
    HttpRequest request;
    ~WipedRequest() {
        WipeHeaders(request.Headers);
        Wipe(request.Body);
    }
};

// A stop of either the client (Dispose) or the caller's token stops the request.
class CombinedStop {
public:
    // If either token is already stopped, its callback runs during this construction and the
    // combined token starts out stopped.
    CombinedStop(std::stop_token client, std::stop_token caller)
        : client_(std::move(client), Forward{&both_}), caller_(std::move(caller), Forward{&both_}) {}
    std::stop_token Token() const { return both_.get_token(); }

private:
    struct Forward {
        std::stop_source* target;
        void operator()() const noexcept { target->request_stop(); }
    };
    // Must stay declared before the callbacks: they hold its address, so it has to be built first
    // and destroyed last. Destroying a callback also waits for a run in progress on another
    // thread.
    std::stop_source both_;
    std::stop_callback<Forward> client_;
    std::stop_callback<Forward> caller_;
};

// The operation never sees a 429 answer: it becomes the throttle error with the service's wait.
void ThrowIfThrottled(const HttpRequest& request, const HttpAnswer& answer) {
    if (answer.Status != 429) return;
    const auto slash = request.Url.find('/', request.Url.find("://") + 3);
    const std::string_view absolutePath = std::string_view(request.Url).substr(slash);
    // The second argument tells whether the throttled request was the one that starts a
    // verification.
    throw CloudThrottleException(RetryAfterSeconds(answer.Header("Retry-After")), absolutePath == kVerificationMailPath);
}

}  // namespace

// Answers with other statuses than 429 are returned as they are, errors included; SendChecked is
// the variant that throws for them. The request copy, with its token and body, is wiped when the
// call ends, also by an exception.
HttpAnswer CloudDevice::Send(std::string_view method, std::string_view path, std::string body,
                             std::string_view contentType, std::stop_token stop) {
    const WipedRequest wiped{Request(method, path, std::move(body), contentType)};
    const CombinedStop stops(disposed_.get_token(), std::move(stop));
    HttpAnswer answer = CloudHttp::For(server_).Send(wiped.request, stops.Token());
    ThrowIfThrottled(wiped.request, answer);
    return answer;
}

HttpAnswer CloudDevice::Stream(std::string_view method, std::string_view path,
                               const std::function<bool(std::string_view)>& onBody) {
    const WipedRequest wiped{Request(method, path, {}, {})};
    // This overload takes no caller token, so only Dispose or a false from onBody can be used to
    // end it early.
    HttpAnswer answer = CloudHttp::For(server_).Stream(wiped.request, disposed_.get_token(), onBody);
    ThrowIfThrottled(wiped.request, answer);
    return answer;
}

HttpAnswer CloudDevice::Stream(std::string_view method, std::string_view path, const CloudHttp::HeadersSink& onHeaders,
                               const std::function<bool(std::string_view)>& onBody, std::stop_token stop) {
    const WipedRequest wiped{Request(method, path, {}, {})};
    const CombinedStop stops(disposed_.get_token(), std::move(stop));
    HttpAnswer answer = CloudHttp::For(server_).Stream(wiped.request, stops.Token(), onHeaders, onBody);
    ThrowIfThrottled(wiped.request, answer);
    return answer;
}

HttpAnswer CloudDevice::SendChecked(std::string_view method, std::string_view path, std::string body,
                                    std::string_view contentType, std::stop_token stop) {
    HttpAnswer answer = Send(method, path, std::move(body), contentType, std::move(stop));
    // A 429 does not get this far, because Send has already thrown the throttle error with its
    // waiting time.
    if (!answer.Success()) throw CloudHttpException(answer.Status);
    return answer;
}

void CloudDevice::RequireDevice(const DeviceIdentity& identity) const {
    // Server, space and identifier are compared plainly. An anonymous client makes all three
    // results false and is refused with the same message as a foreign identity.
    const bool same = identity_ && identity_->Server == identity.Server && identity_->Space == identity.Space &&
                      identity_->Id == identity.Id;
    // Both secrets are compared even when the first differs, in constant time each.
    const bool token = identity_ && FixedTimeEquals(identity_->Token.span(), identity.Token.span());
    const bool key = identity_ && FixedTimeEquals(identity_->Key.span(), identity.Key.span());
    // The results are joined only after both secrets have been compared, so the message does not
    // tell which part differed.
    if (!(same && token && key)) throw InvalidOperationException("Identité de synchronisation incompatible.");
}

void CloudDevice::CheckReady() {
    // Keeps a device token from being sent with the probe.
    if (identity_) throw InvalidOperationException("Sonde anonyme uniquement.");
    const HttpAnswer answer = Send("GET", "ready");
    // The service answers 401 to devices outside the beta; the user is told access was refused.
    if (answer.Status == 401) throw CloudHttpException(403, "Accès à la bêta refusé.");
    if (!answer.Success()) throw CloudHttpException(answer.Status);
    // Surrounding white space, such as a final line break, is tolerated; otherwise the text must
    // match exactly.
    if (TrimWhite(answer.Body) != cloud_labels::kReadyAnswer) throw HttpRequestException("Réponse Cloud inattendue.");
}

nlohmann::json CloudDevice::Post(std::string_view path, const nlohmann::json& body, std::stop_token stop) {
    nlohmann::json result;
    // The copy taken here outlives the wiping in PostWiped. For an answer that carries a secret,
    // call PostWiped directly and take only what is needed inside the callback.
    PostWiped(path, body, std::move(stop), [&](const nlohmann::json& answer) { result = answer; });
    return result;
}

// Sends a JSON body below "verification/" and lends the parsed answer to the callback. The
// reference is valid only during that call, since the answer is wiped afterwards.
void CloudDevice::PostWiped(std::string_view path, nlohmann::json body, std::stop_token stop,
                            const std::function<void(const nlohmann::json&)>& read) {
    // The destructor also runs when sending, parsing or the callback throws, so the request, the
    // raw answer and the parsed answer are wiped on failures too.
    struct Wiped {
        nlohmann::json request, answer;
        std::string text;
        ~Wiped() {
            VaultJsonReader::WipeTexts(request);
            VaultJsonReader::WipeTexts(answer);
            Wipe(text);
        }
    } wiped{std::move(body), nullptr, {}};
    // The serialized body is moved down to Send, whose request holder wipes it; the text of the
    // answer is moved into the holder here.
    wiped.text = SendChecked("POST", "verification/" + std::string(path), wiped.request.dump(), kJsonType,
                             std::move(stop)).Body;
    wiped.answer = ProtocolJson::Parse(wiped.text);
    // A literal null is valid JSON but holds nothing to read, so the callback never sees it.
    if (wiped.answer.is_null()) throw InvalidDataException();
    read(wiped.answer);
}

// The pacer is shared and is told only the server, so the pace does not belong to this one client.
void CloudDevice::PaceBlocks() const { TransferPacing::Shared().Pace(server_); }

// Derives from the client's own identity through the overload that takes one; an anonymous client
// has none and throws.
SecretBytes CloudDevice::ObjectKey(std::string_view purpose) const {
    if (!identity_) throw InvalidOperationException();
    return ObjectKey(*identity_, purpose);
}

void CloudDevice::CheckHosted() {
    // A temporary client without identity, as CheckReady demands. The port 0 is harmless because
    // Address does not look at it for the hosted server.
    CloudDevice client(CloudServer::Hosted, std::nullopt, 0);
    client.CheckReady();
}

}  // namespace tarnwick
