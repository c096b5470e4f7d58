#include "signin/CurlSupport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "base/TlsPolicy.h"

namespace tarnwick::curl {
namespace {

std::mutex gTrustMutex;
std::filesystem::path gTestAuthority;

// The leaf must name the host libcurl sent as the server name indication: the request's host, or the
// proxy's in the handshake with an HTTPS proxy (the context callback below serves both). libcurl sends
// none for an address literal and matches the address itself; the leaf must then have a subjectAltName
// at all, so that libcurl's own check never falls back to the common name.
int VerifyName(int preverified, X509_STORE_CTX* store) {
    if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const char* name = ssl != nullptr ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
    const bool named = name != nullptr ? tls::NamesHost(leaf, name) : tls::HasAlternativeNames(leaf);
    if (!named) X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    return named ? 1 : 0;
}

// libcurl's OpenSSL back end calls this with each new connection's context, before the handshake.
CURLcode ApplyPolicy(CURL*, void* context, void*) {
    auto* ssl = static_cast<SSL_CTX*>(context);
    tls::ApplyClientPolicy(ssl);
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, VerifyName);
    return CURLE_OK;
}

[[noreturn]] void RefuseInsecure(const char* why) {
    throw HttpRequestException(std::string(), 0, "SecureConnectionError",
                               std::make_exception_ptr(std::runtime_error(why)));
}

}  // namespace

void Initialise() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) throw HttpRequestException();
}

void Secure(CURL* easy, const std::filesystem::path& authority) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) != CURLE_OK)
        RefuseInsecure("no TLS 1.2 floor in this libcurl");
    // Only libcurl's OpenSSL flavour hands out the context; any other would skip the policy silently.
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, ApplyPolicy) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, nullptr) != CURLE_OK)
        RefuseInsecure("libcurl without OpenSSL");
    std::filesystem::path trusted = authority;
    if (trusted.empty()) {
        std::lock_guard lock(gTrustMutex);
        trusted = gTestAuthority;
    }
    if (!trusted.empty() && curl_easy_setopt(easy, CURLOPT_CAINFO, trusted.c_str()) != CURLE_OK)
        RefuseInsecure("test authority not taken");
}

void TrustForTests(const std::filesystem::path& pemFile) {
    std::lock_guard lock(gTrustMutex);
    gTestAuthority = pemFile;
}

void WipedListDeleter::operator()(curl_slist* list) const {
    for (curl_slist* item = list; item != nullptr; item = item->next) Wipe(item->data, std::strlen(item->data));
    curl_slist_free_all(list);
}

void Append(WipedList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw HttpRequestException();
    list.release();
    list.reset(grown);
}

std::string_view NetworkKind(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return "NameResolutionError";
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return "ConnectionError";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return "SecureConnectionError";
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return "ResponseEnded";
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING: return "HttpProtocolError";
        case CURLE_PROXY: return "ProxyTunnelError";
        default: return "Unknown";
    }
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool ReadHeaderLine(std::string_view line, HttpHeaders& headers) {
    if (line.starts_with("HTTP/")) {
        headers.clear();
        return false;
    }
    if (Trim(line).empty()) return true;
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos)
        headers.emplace_back(Lower(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
    return false;
}

std::optional<std::string> FindHeader(const HttpHeaders& headers, std::string_view name) {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers)
        if (key == wanted) return value;
    return std::nullopt;
}

}  // namespace tarnwick::curl
