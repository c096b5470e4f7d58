#include "signin/CurlSupport.h"

#include "base/Errors.h"

namespace tarnwick::curl {

void Initialise() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) throw HttpRequestException();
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
