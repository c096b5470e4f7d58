/*
 * Turns a base and a reference into a checked set of URL parts by loading both into one libcurl
 * URL handle and reading each part back. Input that cannot be read yields no value instead of an
 * exception, so callers must test the result before using it. The path stays encoded until
 * DecodedPath is called.
 */
#include "dav/DavUrl.h"

#include <curl/curl.h>

#include <memory>

#include "reader/WebAddress.h"
#include "signin/CurlSupport.h"

namespace tarnwick {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of the URL, none when libcurl has none.
std::optional<std::string> Part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    // libcurl allocates the text, so it is copied and then released with curl_free.
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

std::optional<DavUrl> DavUrl::Resolve(std::string_view base, std::string_view reference) {
    curl::Initialise();
    UrlHandle url(curl_url(), &curl_url_cleanup);
    if (!url) return std::nullopt;
    // libcurl reads a C string: a NUL inside would cut the reference short.
    if (base.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Parse passes an empty base, which skips this step; the reference must then carry its own
    // scheme, or the next call fails.
    if (!base.empty() && curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // With a base set, libcurl resolves a relative reference against it; an absolute one replaces it.
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    DavUrl out;
    const auto text = Part(url.get(), CURLUPART_URL);
    const auto scheme = Part(url.get(), CURLUPART_SCHEME);
    const auto host = Part(url.get(), CURLUPART_HOST);
    if (!text || !scheme || !host) return std::nullopt;
    out.Text = *text;
    out.Scheme = curl::Lower(*scheme);
    out.Authority = *host;
    if (const auto port = Part(url.get(), CURLUPART_PORT)) out.Authority += ":" + *port;
    out.UserInfo = Part(url.get(), CURLUPART_USER).has_value() || Part(url.get(), CURLUPART_PASSWORD).has_value() ||
                   Part(url.get(), CURLUPART_OPTIONS).has_value();
    out.Path = Part(url.get(), CURLUPART_PATH).value_or("/");
    out.Query = Part(url.get(), CURLUPART_QUERY).has_value();
    out.Fragment = Part(url.get(), CURLUPART_FRAGMENT).has_value();
    return out;
}

// Decoding can add separators: "/a%2Fb" becomes "/a/b".
std::string DavUrl::DecodedPath() const { return PercentDecode(Path); }

// "/dav/cal//" gives "/dav/cal" and "/" gives an empty view. The result points into the caller's
// text and must not outlive it.
std::string_view WithoutTrailingSlashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace tarnwick
