#include "update/AppUpdate.h"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/DeadlineThread.h"
#include "base/Encoding.h"
#include "signin/ProviderHttp.h"

#ifndef TARNWICK_UPDATE_PLATFORM
#define TARNWICK_UPDATE_PLATFORM ""
#endif
#ifndef TARNWICK_UPDATE_KEY
#define TARNWICK_UPDATE_KEY ""
#endif
#ifndef TARNWICK_UPDATE_HOST
#define TARNWICK_UPDATE_HOST ""
#endif
#ifndef TARNWICK_UPDATE_CODE_HOST
#define TARNWICK_UPDATE_CODE_HOST ""
#endif
#ifndef TARNWICK_UPDATE_RELEASES
#define TARNWICK_UPDATE_RELEASES ""
#endif

namespace tarnwick {

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(12);

using Json = nlohmann::json;

Json ReadJson(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) throw InvalidDataException("manifest");
    return value;
}

const Json& Member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw KeyNotFoundException(name);
    return *found;
}

Bytes Base64Member(const Json& object, const char* name) {
    const Json& value = Member(object, name);
    if (!value.is_string()) throw FormatException(name);
    return Base64Decode(value.get_ref<const std::string&>());
}

// A version of three or four numbers, each without sign, blank or leading zero; none otherwise.
std::optional<std::vector<std::int32_t>> ReadVersion(std::string_view text) {
    std::vector<std::int32_t> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (piece.empty() || (piece.size() > 1 && piece[0] == '0') ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::int32_t number = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        parts.push_back(number);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 3 || parts.size() > 4) return std::nullopt;
    return parts;
}

// A three-part version is below the same version with a fourth part.
bool Below(std::vector<std::int32_t> a, std::vector<std::int32_t> b) {
    a.resize(4, -1);
    b.resize(4, -1);
    return a < b;
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// The signature is r then s, 32 bytes each; OpenSSL verifies the DER form.
void Verify(const Bytes& payload, const Bytes& signature, const std::string& publicKey) {
    Bytes der;
    try {
        der = Base64Decode(publicKey);
    } catch (const FormatException&) {
        throw CryptographicException("clé");
    }
    const unsigned char* at = der.data();
    std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PUBKEY(nullptr, &at, static_cast<long>(der.size())));
    if (!key || at != der.data() + der.size() || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_bits(key.get()) != 256)
        throw CryptographicException("clé");
    if (signature.size() != 64) throw InvalidDataException("signature");
    std::unique_ptr<ECDSA_SIG, KeyFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        throw CryptographicException("signature");
    }
    unsigned char* encoded = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &encoded);
    if (length <= 0) throw CryptographicException("signature");
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(encoded, [](unsigned char* p) { OPENSSL_free(p); });
    std::unique_ptr<EVP_MD_CTX, KeyFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        throw CryptographicException("signature");
    if (EVP_DigestVerify(context.get(), encoded, static_cast<std::size_t>(length), payload.data(), payload.size()) != 1)
        throw InvalidDataException("signature");
}

struct UrlParts {
    std::string Scheme, Host, Path;
    bool Port = false, User = false;
};

std::string Part(CURLU* url, CURLUPart part, bool& present) {
    char* text = nullptr;
    present = curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr;
    std::string value = present ? text : "";
    curl_free(text);
    return value;
}

UrlParts ReadUrl(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // Only absolute addresses: no scheme guessing, no default scheme.
    if (!url || text.find_first_of(" \t\r\n") != std::string::npos ||
        curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw UriFormatException("url");
    UrlParts parts;
    bool present = false, user = false, password = false;
    parts.Scheme = Part(url.get(), CURLUPART_SCHEME, present);
    parts.Host = Part(url.get(), CURLUPART_HOST, present);
    if (!present || parts.Host.empty()) throw UriFormatException("url");
    std::transform(parts.Host.begin(), parts.Host.end(), parts.Host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The path with its dot segments resolved, so a "/../" cannot step out of a release folder.
    parts.Path = Part(url.get(), CURLUPART_PATH, present);
    const std::string port = Part(url.get(), CURLUPART_PORT, present);
    parts.Port = present && port != "443";
    Part(url.get(), CURLUPART_USER, user);
    Part(url.get(), CURLUPART_PASSWORD, password);
    parts.User = user || password;
    return parts;
}

bool HexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

const UpdateChannel& UpdateChannel::Built() {
    static const UpdateChannel built{TARNWICK_UPDATE_PLATFORM, TARNWICK_UPDATE_KEY, TARNWICK_UPDATE_HOST,
                                     TARNWICK_UPDATE_CODE_HOST, TARNWICK_UPDATE_RELEASES};
    return built;
}

std::optional<AppUpdate> AppUpdate::Parse(std::string_view manifest, const UpdateChannel& channel) {
    const Json outer = ReadJson(manifest);
    const tarnwick::Bytes payload = Base64Member(outer, "payload");
    const tarnwick::Bytes signature = Base64Member(outer, "signature");
    Verify(payload, signature, channel.PublicKey);
    return ReadPayload(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()), channel);
}

std::optional<AppUpdate> AppUpdate::ReadPayload(std::string_view payload, const UpdateChannel& channel) {
    const Json document = ReadJson(payload);
    const Json& product = Member(document, "product");
    if (!product.is_string() || product.get_ref<const std::string&>() != kProduct) throw InvalidDataException("product");

    const Json& build = Member(document, "build");
    if (!build.is_number_integer() || build.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
        (build.is_number_unsigned() ? build.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()
                                    : build.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()))
        throw FormatException("build");
    const auto buildNumber = static_cast<std::int32_t>(build.get<std::int64_t>());

    const Json& versionValue = Member(document, "version");
    if (!versionValue.is_string()) throw InvalidDataException("version");
    const std::string version = versionValue.get<std::string>();
    const auto parsed = ReadVersion(version);
    if (!parsed) throw InvalidDataException("version");

    if (buildNumber < kLowestBuild || Below(*parsed, *ReadVersion(kLowestVersion))) return std::nullopt;

    const Json& files = Member(document, "files");
    if (!files.is_object()) throw FormatException("files");
    const auto entry = files.find(channel.Platform);
    if (channel.Platform.empty() || entry == files.end()) return std::nullopt;
    if (!entry->is_object()) throw FormatException(channel.Platform);

    const Json& sha = Member(*entry, "sha256");
    const Json& bytes = Member(*entry, "bytes");
    if (!bytes.is_number_unsigned()) throw FormatException("bytes");
    const Json& urlValue = Member(*entry, "url");
    if (!urlValue.is_string()) throw UriFormatException("url");
    const std::string url = urlValue.get<std::string>();
    const UrlParts parts = ReadUrl(url);

    const std::uint64_t size = bytes.get<std::uint64_t>();
    if (size < 1 || size > static_cast<std::uint64_t>(kLargestPackage)) throw InvalidDataException("bytes");
    if (!sha.is_string() || !HexDigest(sha.get<std::string>())) throw InvalidDataException("sha256");
    if (Lower(parts.Scheme) != "https" || parts.Port || parts.User) throw InvalidDataException("url");
    const bool site = !channel.SiteHost.empty() && parts.Host == Lower(channel.SiteHost);
    const bool code = !channel.CodeHost.empty() && parts.Host == Lower(channel.CodeHost);
    if (!site && !code) throw InvalidDataException("url");
    if (code && !site && !parts.Path.starts_with(channel.ReleasePrefix + version + "/"))
        throw InvalidDataException("url");
    return AppUpdate{version, buildNumber, url, static_cast<std::int64_t>(size), sha.get<std::string>()};
}

std::optional<AppUpdate> AppUpdate::Check(const UpdateChannel& channel, std::stop_token stop) {
    if (channel.Platform.empty()) return std::nullopt;
    // The time limit stops a token of its own, so an end by it reads as a timeout, not as the caller's.
    std::stop_source limit;
    std::stop_callback follow(stop, [&limit] { limit.request_stop(); });
    DeadlineThread::Registration deadline = DeadlineThread::Shared().After(kTimeLimit, limit);
    ProviderAnswer answer;
    try {
        answer = ProviderHttp::Get(channel.ManifestUrl(), {}, limit.get_token(), kLargestManifest);
    } catch (const OperationCanceledException&) {
        if (stop.stop_requested()) throw;
        throw TimeoutException();
    }
    deadline.Cancel();
    if (!answer.Success()) throw HttpRequestException({}, answer.Status, "Unknown", nullptr);
    return Parse(answer.Body, channel);
}

}  // namespace tarnwick
