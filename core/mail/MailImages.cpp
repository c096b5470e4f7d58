/*
 * Downloads a batch of image addresses over HTTPS and turns the answers into data URLs keyed by
 * their position in the input list. Batch is the engine: Run fills free slots through Start,
 * drives one curl multi handle, and passes ended transfers to Finished, which stores a value,
 * drops the image or calls Start again for a redirect. The running fetches share one byte budget,
 * so each finished image shrinks what the others may still read. The reader path puts the account
 * cache around that engine, and the icon path runs it with one address at a time.
 */
#include "mail/MailImages.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "reader/MailHtml.h"
#include "reader/MailProtection.h"
#include "reader/StaticSvg.h"
#include "reader/WebAddress.h"
#include "signin/CurlSupport.h"
#include "signin/HttpsTransport.h"
#include "store/AccountCache.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

using Clock = ImageClock;

// The suffix must already be lower case, since just the text is folded before the comparison.
bool HasAsciiSuffixIgnoreCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && LowerInvariant(text.substr(text.size() - suffix.size())) == suffix;
}

// Reads an unsigned decimal number; a sign, a blank inside or an empty text gives none. The value
// is capped at 2^40 after each digit, so a digit string of arbitrary length can't overflow: the
// next step reaches about 1.1 * 10^13 at most before it is cut back.
std::optional<std::int64_t> Digits(std::string_view text) {
    text = curl::Trim(text);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    return value;
}

// Seconds since the epoch. A missing header and a text curl_getdate can't parse both give none, so
// a caller that must tell them apart has to look at the header first, as ReuseUntil does for
// Expires.
std::optional<std::int64_t> HttpDate(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const time_t parsed = curl_getdate(text->c_str(), nullptr);
    return parsed == static_cast<time_t>(-1) ? std::optional<std::int64_t>(std::nullopt) : std::optional(std::int64_t(parsed));
}

// The Cache-Control directives that matter here: no-store, no-cache and max-age.
struct CacheControl {
    bool NoStore = false;
    bool NoCache = false;
    // Unset differs from 0: a max-age of 0 leaves no lifetime, while an unset one lets ReuseUntil
    // go on to Expires or its default.
    std::optional<std::int64_t> MaxAge;
};

// Merges the directives of repeated Cache-Control headers into one result; the no-* flags add up
// and a later readable max-age replaces an earlier one. Header names are compared as they stand,
// so they have to arrive in lower case.
CacheControl ReadCacheControl(const HttpHeaders& headers) {
    CacheControl out;
    for (const auto& [name, value] : headers) {
        if (name != "cache-control") continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string directive = LowerInvariant(curl::Trim(rest.substr(0, comma)));
            // The rest shrinks by one directive per round and becomes empty after the last comma,
            // which ends the loop.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const std::size_t equals = directive.find('=');
            const std::string key(curl::Trim(std::string_view(directive).substr(0, equals)));
            if (key == "no-store") out.NoStore = true;
            else if (key == "no-cache") out.NoCache = true;
            else if (key == "max-age" && equals != std::string::npos) {
                // Accepts the quoted form as well: max-age="600" is cut to 600 before the digits
                // are read.
                std::string_view number = curl::Trim(std::string_view(directive).substr(equals + 1));
                if (number.size() >= 2 && number.front() == '"' && number.back() == '"')
                    number = number.substr(1, number.size() - 2);
                if (auto seconds = Digits(number)) out.MaxAge = seconds;
            }
        }
    }
    return out;
}

// The media type of a Content-Type value, lower case, without parameters.
std::optional<std::string> MediaType(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view value = *header;
    value = curl::Trim(value.substr(0, value.find(';')));
    return LowerInvariant(value);
}

// Gives the numeric text of an IPv4 or IPv6 address. Another family leaves the buffer empty, which
// OpenSocket takes as a refusal and SystemResolve skips.
std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// Takes the four bytes in network order. Refused are the private, loopback, link-local and shared
// ranges (the second byte 64 to 127 after 100), the benchmark range 198.18 to 198.19, and
// everything from 224 up, which is multicast and reserved space.
bool PublicV4(const std::uint8_t* b) {
    if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224) return false;
    if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return false;
    if (b[0] == 169 && b[1] == 254) return false;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return false;
    // IETF protocol assignments and TEST-NET-1 only: the rest of 192.0.0.0/16 is ordinary public space.
    if (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) return false;
    if (b[0] == 192 && b[1] == 168) return false;
    if (b[0] == 198 && (b[1] == 18 || b[1] == 19)) return false;
    return true;
}

// One image of a batch on its way: the address of the present hop and its transfer.
struct Fetch {
    std::int32_t index = 0;
    std::string address;
    int redirects = 0;
    ImageResponse response;
    HttpsRequest request;
    // Declared before the transfer, so that the transfer, which was built on this handle, is
    // destroyed first.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, &curl_easy_cleanup};
    std::unique_ptr<HttpsTransport::Transfer> transfer;
};

// Every socket libcurl opens is to an address we checked; a replaced connection step may send it to
// another end point (a test's loopback peer). libcurl 7.88 cannot take a socket connected beforehand
// (CURL_SOCKOPT_ALREADY_CONNECTED fails there with EISCONN), so the step changes where it connects.
curl_socket_t OpenSocket(const ImageConnector& connector, curlsocktype purpose, curl_sockaddr* address) {
    // Refuses sockets for purposes other than an outgoing IP connection.
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    const std::string text = AddressText(&address->addr);
    // The rule is applied to the address libcurl wants, before Route is asked. The end point Route
    // answers with isn't tested, which is what lets a loopback peer stand in for a public address.
    if (text.empty() || !MailImages::PublicAddress(text)) return CURL_SOCKET_BAD;
    if (connector.Route) {
        const std::optional<std::pair<std::string, int>> to = connector.Route(text);
        if (!to) return CURL_SOCKET_BAD;
        sockaddr_storage target{};
        socklen_t length = 0;
        // inet_pton returns 1 just for a valid text of the given family, so IPv4 is tried first,
        // then IPv6, and a text that is neither refuses the socket. The port is converted to
        // network order in both branches.
        if (auto* v4 = reinterpret_cast<sockaddr_in*>(&target); inet_pton(AF_INET, to->first.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<std::uint16_t>(to->second));
            length = sizeof(sockaddr_in);
        } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&target); inet_pton(AF_INET6, to->first.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<std::uint16_t>(to->second));
            length = sizeof(sockaddr_in6);
        } else {
            return CURL_SOCKET_BAD;
        }
        std::memcpy(&address->addr, &target, length);
        address->addrlen = length;
        address->family = target.ss_family;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// Other 3xx answers, such as 304, aren't followed; they fail the test for status 200 in Finished
// and leave the image missing.
bool Redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Icon files come under two media types besides the raster ones. SVG isn't added here, although
// the reader's images may be SVG.
bool IconType(const std::string& type) {
    return MailHtml::Raster(type) || type == "image/x-icon" || type == "image/vnd.microsoft.icon";
}

// One download from start to end, meant for a single Run. Fetches hold pointers to the budget and
// to the client of the batch, so a Batch must stay in place while they run, and the list and
// client passed in must outlive it.
class Batch {
public:
    Batch(const std::vector<std::string>& remote, const MailImages::Client& client, std::stop_token token,
          bool iconMode, const std::map<std::int32_t, std::string>* existing,
          std::vector<Clock::time_point>* expiries, Clock::time_point now)
        : remote_(remote), client_(client), token_(std::move(token)), icon_(iconMode), expiries_(expiries),
          now_(now), multi_(curl_multi_init(), &curl_multi_cleanup) {
        curl::Initialise();
        if (!multi_) throw HttpRequestException();
        budget_ = MailImages::kBatchBytes;
        // Images that came from the cache count against the same budget. Base64 uses four
        // characters for three bytes, so a data URL of 1,000,000 characters is charged as about
        // 750,000 bytes.
        if (existing)
            for (const auto& [number, url] : *existing) budget_ -= static_cast<std::int64_t>(url.size() * 3 / 4);
        for (std::size_t i = 0; i < remote.size(); ++i)
            if (!existing || !existing->contains(static_cast<std::int32_t>(i))) waiting_.push_back(std::int32_t(i));
        curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, long(MailImages::kConnectionsPerServer));
    }

    // After a cancellation, transfers may still be attached. They are detached here because an
    // easy handle has to leave the multi handle before it is cleaned up.
    ~Batch() {
        for (auto& f : running_)
            if (f->easy) curl_multi_remove_handle(multi_.get(), f->easy.get());
    }

    // Alternates between filling slots, moving data and collecting ended transfers until nothing
    // runs or waits. Images that fail are absent from the result.
    std::map<std::int32_t, std::string> Run() {
        // A stop request can come from another thread while this one sleeps in curl_multi_poll;
        // the wakeup ends that sleep at once. curl_multi_wakeup may be called from another thread,
        // unlike the other multi functions.
        std::stop_callback wake(token_, [this] { curl_multi_wakeup(multi_.get()); });
        for (;;) {
            // Images already stored are given up with the exception; a cancelled batch has no
            // partial result.
            if (token_.stop_requested()) throw OperationCanceledException();
            // Start may refuse an address without adding to running_, so the loop goes on to the
            // next waiting one until five run or none wait.
            while (static_cast<int>(running_.size()) < MailImages::kParallel && !waiting_.empty()) {
                const std::int32_t index = waiting_.front();
                waiting_.pop_front();
                auto fetch = std::make_unique<Fetch>();
                fetch->index = index;
                fetch->address = remote_[static_cast<std::size_t>(index)];
                Start(std::move(fetch));
            }
            // Nothing running at this point also means nothing waiting, because the loop above
            // stops early just when the slots are full.
            if (running_.empty()) break;
            int active = 0;
            curl_multi_perform(multi_.get(), &active);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                // The handle and the result are passed by value: Finished removes the handle from
                // the multi handle, after which the message must not be read.
                Finished(message->easy_handle, message->data.result);
            }
            // Sleeps until a socket is ready, a wakeup comes or 100 ms pass. With no transfer left
            // it is skipped, so that waiting images start without delay.
            if (!running_.empty()) curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
        }
        return std::move(stored_);
    }

private:
    // Starts the present hop of f, or ends the image when the hop may not be fetched.
    void Start(std::unique_ptr<Fetch> f) {
        // Returning from here destroys f and so ends that image alone. With kRedirects at 3 an
        // image takes four requests at most: the first one and three hops.
        if (f->redirects > MailImages::kRedirects || budget_ <= 0) return;
        const std::optional<WebAddress> address = WebAddress::Parse(f->address);
        if (!address || address->Scheme != "https" || address->Port() != 443 || !address->UserInfo.empty() ||
            MailProtection::TrackingPath(f->address))
            return;
        std::vector<std::string> addresses;
        try {
            // Resolved anew for each hop, since a redirect may name another host. A host without
            // an acceptable address drops the image instead of failing the batch.
            addresses = MailImages::Connect(address->Host, client_.Connector);
        } catch (const HttpRequestException&) {
            return;
        }
        // Builds the host:port:addresses form of curl's resolve list. An IPv6 text gets brackets
        // because its colons would clash with the separators: an IPv4 address A and an IPv6
        // address B give host:443:A,[B].
        std::string entry = address->Host + ":443:";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (i > 0) entry += ',';
            entry += addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
        }
        HttpsRequest& request = f->request;
        // A redirected fetch comes through here again, so what the previous hop set, above all its
        // Resolve entry, has to go first.
        request = {};
        request.Url = address->Normalized();
        request.Limit = client_.MaximumResponseBytes;
        request.TimeLimit = MailImages::kRequestTime;
        request.Decode = true;
        // An image that alone no longer fits in what is left of the batch's budget stops as soon as it
        // is too large, whatever its Content-Length said; what fits is taken from the budget once it is in.
        request.KeepReading = [budget = &budget_](long status, std::size_t kept) {
            return !(status == 200 && static_cast<std::int64_t>(kept) > *budget);
        };
        request.Direct = true;
        request.Resolve.push_back(std::move(entry));
        request.OpenSocket = [connector = &client_.Connector](curlsocktype purpose, curl_sockaddr* to) {
            return OpenSocket(*connector, purpose, to);
        };
        request.Authority = client_.Connector.Authority;
        f->response = {};
        f->easy.reset(curl_easy_init());
        if (!f->easy) return;
        try {
            f->transfer = std::make_unique<HttpsTransport::Transfer>(f->easy.get(), request);
        } catch (const HttpRequestException&) {
            return;
        }
        if (curl_multi_add_handle(multi_.get(), f->easy.get()) != CURLM_OK) return;
        // From here running_ owns the fetch, and Finished finds it by its easy handle. The fetch
        // lives behind a pointer, so its request keeps its address when the vector grows or closes
        // a gap.
        running_.push_back(std::move(f));
    }

    // Ends one transfer: it stores an image, follows a redirect or drops the image.
    void Finished(CURL* easy, CURLcode rc) {
        const auto found = std::find_if(running_.begin(), running_.end(), [easy](const auto& f) { return f->easy.get() == easy; });
        if (found == running_.end()) return;
        // Taken out of the vector before the erase, so the fetch survives it and is destroyed at
        // whichever return ends this call, unless Start takes it over.
        std::unique_ptr<Fetch> f = std::move(*found);
        running_.erase(found);
        curl_multi_remove_handle(multi_.get(), easy);
        HttpsOutcome outcome = f->transfer->Finish(rc);
        f->response = {outcome.Answer.Status, std::move(outcome.Answer.Headers), std::move(outcome.Answer.Body)};
        // Over the budget: no image, and the budget stays spent, so no later image starts.
        if (outcome.Ending == HttpsEnding::Stopped) {
            budget_ -= static_cast<std::int64_t>(f->response.Body.size());
            return;
        }
        // A transfer that ended without an answer just leaves its image missing; there is no
        // second try.
        if (outcome.Ending != HttpsEnding::Answered) return;
        if (Redirect(f->response.Status)) {
            if (outcome.Answer.Location.empty()) return;
            std::string next = std::move(outcome.Answer.Location);
            if (icon_) {
                const std::optional<WebAddress> first = WebAddress::Parse(remote_[static_cast<std::size_t>(f->index)]);
                const std::optional<WebAddress> target = WebAddress::Parse(next);
                if (!first || !target || (target->Host != first->Host && target->Host != "www." + first->Host)) return;
            }
            f->address = std::move(next);
            ++f->redirects;
            // The transfer goes before the handle it was built on, in the same order as when a
            // Fetch is destroyed.
            f->transfer.reset();
            f->easy.reset();
            // Skips the waiting queue and takes the slot just freed; Start applies its checks to
            // the new address as to a first one.
            return Start(std::move(f));
        }
        const std::optional<std::string> type = MediaType(f->response.Header("content-type"));
        // A 200 answer without a Content-Type is dropped, as the type decides how the bytes are
        // encoded and isn't guessed from them.
        if (f->response.Status != 200 || !type) return;
        const bool svg = *type == "image/svg+xml";
        if (icon_ ? !IconType(*type) : !(MailHtml::Raster(*type) || svg)) return;
        // Charged on the decoded body, before encoding. Two images may each fit while they are
        // read and yet not together: with 3,000,000 left, two complete bodies of 2,000,000 leave
        // 1,000,000 and then -1,000,000, so the second is dropped and no later image starts.
        budget_ -= static_cast<std::int64_t>(f->response.Body.size());
        if (budget_ < 0) return;
        std::string value;
        if (svg) {
            // SVG isn't passed on as received; what StaticSvg makes of it is stored, and when it
            // gives nothing there is no image.
            std::optional<std::string> drawn = StaticSvg::Encode(std::string_view(f->response.Body));
            if (!drawn) return;
            value = std::move(*drawn);
        } else {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(f->response.Body.data());
            value = "data:" + *type + ";base64," + Base64Encode(std::span(bytes, f->response.Body.size()));
        }
        stored_[f->index] = std::move(value);
        // Slots not written here keep the value the caller put in. LoadForReader fills them with
        // the earliest time, so redirected and SVG images aren't kept in the cache.
        if (expiries_ && f->redirects == 0 && !svg && static_cast<std::size_t>(f->index) < expiries_->size())
            (*expiries_)[static_cast<std::size_t>(f->index)] = MailImages::ReuseUntil(f->response, now_);
    }

    const std::vector<std::string>& remote_;
    const MailImages::Client& client_;
    std::stop_token token_;
    bool icon_;
    std::vector<Clock::time_point>* expiries_;
    Clock::time_point now_;
    // Declared before running_, so it is destroyed after the fetches whose handles were attached
    // to it.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
    // Decoded bytes the batch may still take. It may fall below zero, and at zero or less Start
    // refuses further images.
    std::int64_t budget_ = 0;
    std::deque<std::int32_t> waiting_;
    std::vector<std::unique_ptr<Fetch>> running_;
    std::map<std::int32_t, std::string> stored_;
};

}  // namespace

std::optional<std::string> ImageResponse::Header(std::string_view name) const { return curl::FindHeader(Headers, name); }

// One line, for example ImageBatch { Data = { 0: u }, Expires = 60 }; an empty batch gives {} and
// min. Times are whole seconds since the epoch.
std::string ImageBatch::ToString() const {
    std::ostringstream out;
    out << "ImageBatch { Data = {";
    bool first = true;
    for (const auto& [number, url] : Data) {
        out << (first ? " " : ", ") << number << ": " << url;
        first = false;
    }
    out << (first ? "}" : " }") << ", Expires = ";
    if (Expires == ImageClock::time_point::min())
        out << "min";
    else
        out << std::chrono::duration_cast<std::chrono::seconds>(Expires.time_since_epoch()).count();
    out << " }";
    return out.str();
}

// A text that is neither an IPv4 nor an IPv6 address, such as a host name, is refused.
bool MailImages::PublicAddress(std::string_view address) {
    const std::string text(address);
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return PublicV4(bytes.data());
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return false;
    static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4 address mapped into IPv6 is judged by its last four bytes. The range test below
    // would refuse it whatever it holds, because its first byte is 0.
    if (std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) return PublicV4(bytes.data() + 12);
    // Keeps 2000::/3, the global unicast space, which leaves out loopback, link-local, unique
    // local and multicast addresses. The lines after it cut pieces out of that space: 6to4, which
    // carries an IPv4 address inside, the protocol assignments in 2001::/23, and the documentation
    // prefix.
    if (bytes[0] < 0x20 || bytes[0] > 0x3f) return false;
    if (bytes[0] == 0x20 && bytes[1] == 0x02) return false;
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] < 2) return false;
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8) return false;
    return true;
}

// A failed lookup gives an empty list, which Connect turns into its exception. Repeated addresses
// are dropped and the order of the first ones is kept.
std::vector<std::string> MailImages::SystemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "443", &hints, &found) != 0 || found == nullptr) return {};
    std::vector<std::string> out;
    for (addrinfo* item = found; item != nullptr; item = item->ai_next) {
        std::string text = AddressText(item->ai_addr);
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
    freeaddrinfo(found);
    return out;
}

// Route and Authority stay empty, so checked addresses are dialled directly and the system's
// authorities apply.
MailImages::Client MailImages::MakeClient(std::size_t maximumResponseBytes) {
    Client client;
    client.MaximumResponseBytes = maximumResponseBytes;
    client.Connector.Resolve = &MailImages::SystemResolve;
    return client;
}

std::vector<std::string> MailImages::Connect(const std::string& host, const ImageConnector& connector) {
    // Refuses names that belong to the local network before a resolver is asked: a single label
    // such as printer, or a name under .local.
    if (host.find('.') == std::string::npos || (host.size() > 5 && HasAsciiSuffixIgnoreCase(host, ".local")))
        throw HttpRequestException();
    const std::vector<std::string> resolved = connector.Resolve ? connector.Resolve(host) : SystemResolve(host);
    std::vector<std::string> kept;
    // Two passes, one per family, put IPv4 first without disturbing the order inside a family. A
    // colon marks an IPv6 text.
    for (const std::string& address : resolved)
        if (address.find(':') == std::string::npos && PublicAddress(address)) kept.push_back(address);
    for (const std::string& address : resolved)
        if (address.find(':') != std::string::npos && PublicAddress(address)) kept.push_back(address);
    if (kept.empty()) throw HttpRequestException();
    return kept;
}

Clock::time_point MailImages::ReuseUntil(const ImageResponse& response, Clock::time_point now) {
    const Clock::time_point never = Clock::time_point::min();
    const CacheControl control = ReadCacheControl(response.Headers);
    // An answer that depends on request headers can't be matched by address alone, so a Vary
    // header, whatever it holds, rules out reuse.
    if (control.NoStore || control.NoCache || response.Header("vary")) return never;
    const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::int64_t age = 0;
    if (const auto header = response.Header("age"))
        if (const auto value = Digits(*header)) age = *value;
    const std::optional<std::int64_t> date = HttpDate(response.Header("date"));
    // The larger of the Age header and the time since Date counts. A Date ahead of our clock gives
    // a negative difference, which the maximum ignores.
    if (date) age = std::max(age, nowSeconds - *date);
    std::int64_t lifetime = 0;
    // max-age wins over Expires. With max-age=3600, Age 600 and a Date 900 seconds ago, the age is
    // 900 and the answer may be reused for another 2700 seconds.
    if (control.MaxAge) {
        lifetime = *control.MaxAge;
    } else if (const auto expires = response.Header("expires")) {
        // An Expires that is no date means already expired.
        const std::optional<std::int64_t> when = HttpDate(expires);
        // Measured from the server's own Date where there is one, so a wrong server clock cancels
        // out. Expires 600 seconds after a Date 100 seconds ago gives a lifetime of 600 and leaves
        // 500.
        lifetime = when ? *when - (date ? *date : nowSeconds) : 0;
    } else {
        // An answer that says nothing about its lifetime counts as good for one day from its date.
        lifetime = 86'400;
    }
    if (lifetime <= age || age < 0) return never;
    return now + std::chrono::seconds(std::min<std::int64_t>(lifetime - age, kLongestReuse.count()));
}

std::map<std::int32_t, std::string> MailImages::Download(const std::vector<std::string>& remote, const Client& client,
                                                         std::stop_token token, bool iconMode,
                                                         const std::map<std::int32_t, std::string>* existing,
                                                         std::vector<Clock::time_point>* expiries,
                                                         Clock::time_point now) {
    Batch batch(remote, client, std::move(token), iconMode, existing, expiries, now);
    return batch.Run();
}

ImageBatch MailImages::LoadForReader(const MailHtml& html, const AccountCache* cache, int account,
                                     std::stop_token token) {
    const Client client = MakeClient(kReaderResponseBytes);
    return LoadForReader(html.Remote(), cache, account, client, Clock::now(), std::move(token));
}

// Cached images are taken first, the others downloaded, and both are merged under their position
// in remote.
ImageBatch MailImages::LoadForReader(const std::vector<std::string>& remote, const AccountCache* cache, int account,
                                     const Client& client, Clock::time_point now, std::stop_token token) {
    std::map<std::int32_t, std::string> results;
    // One slot per address, starting at the earliest time, so an image that fails to download
    // makes the whole batch expire at once.
    std::vector<Clock::time_point> expiries(remote.size(), Clock::time_point::min());
    if (cache && !remote.empty()) {
        std::vector<std::optional<std::string>> cached(remote.size());
        // Both lists are reset on failure because the read may have filled part of them. A
        // cancellation caught here isn't lost: nothing counts as cached, so Download runs and Run
        // tests the token first.
        try {
            cache->ReadImages(account, remote, now, cached, expiries, token);
        } catch (...) {
            // The cache only saves requests: a failed read downloads everything.
            std::fill(expiries.begin(), expiries.end(), Clock::time_point::min());
            std::fill(cached.begin(), cached.end(), std::nullopt);
        }
        for (std::size_t i = 0; i < cached.size(); ++i)
            if (cached[i]) results[static_cast<std::int32_t>(i)] = std::move(*cached[i]);
    }
    if (results.size() < remote.size()) {
        // The cached results go along so that their numbers are skipped and their size is charged
        // to the budget.
        std::map<std::int32_t, std::string> downloaded = Download(remote, client, token, false, &results, &expiries, now);
        if (cache) {
            // Holds copies of the URLs, since the downloaded ones are moved into the results after
            // the write.
            std::vector<std::pair<std::string, int>> keep;
            for (const auto& [number, url] : downloaded)
                if (expiries[static_cast<std::size_t>(number)] > now) keep.emplace_back(url, number);
            if (!keep.empty()) try {
                    cache->WriteImages(account, remote, now, keep, expiries, token);
                } catch (...) {
                    // Not kept this time; the images are shown all the same.
                }
        }
        for (auto& [number, url] : downloaded) results[number] = std::move(url);
    }
    ImageBatch batch;
    batch.Data = std::move(results);
    // The earliest slot decides for the batch: images good for 600 and 60 seconds give 60, and one
    // image that may not be reused gives the earliest possible time.
    batch.Expires = expiries.empty() ? Clock::time_point::min() : *std::min_element(expiries.begin(), expiries.end());
    return batch;
}

std::optional<std::string> MailImages::SiteIcon(const std::string& domain, std::stop_token token) {
    const Client client = MakeClient(kIconResponseBytes);
    return SiteIcon(domain, client, std::move(token));
}

// Tries the usual icon paths in turn and returns the first that yields an image.
std::optional<std::string> MailImages::SiteIcon(const std::string& domain, const Client& client, std::stop_token token) {
    // A domain passes just when SenderDomain gives it back unchanged from a made-up mail address,
    // so a form that function would alter is refused before a request is made.
    if (AccountCache::SenderDomain("icon@" + domain) != domain) return std::nullopt;
    // The last label; without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole text
    // is taken.
    const std::string last = domain.substr(domain.rfind('.') + 1);
    for (const char* reserved : {"test", "invalid", "example", "local", "localhost"})
        if (last == reserved) return std::nullopt;
    for (const char* path : {"apple-touch-icon.png", "favicon.ico", "favicon.png"}) {
        // Needed because the catch below also swallows the cancellation Download throws; the next
        // round then ends here without an icon.
        if (token.stop_requested()) return std::nullopt;
        try {
            const std::vector<std::string> one{"https://" + domain + "/" + path};
            // A list of one address means the image, if there is one, has number 0. Without expiry
            // slots or a cache, nothing is kept for reuse here.
            auto found = Download(one, client, token, true, nullptr, nullptr, Clock::now());
            if (auto image = found.find(0); image != found.end()) return std::move(image->second);
        } catch (...) {
            // Never a failure on the network: the next path, or none.
        }
    }
    return std::nullopt;
}

}  // namespace tarnwick
