#pragma once
// The absolute addresses that mail rendering reads from outside HTML: link targets, image sources.
// A strict reader, not a browser's: an address it accepts can be fetched as it is by our own client,
// and one it refuses counts as "not an address" (no risk, no image).
//
// Accepted: scheme ":" rest. For http and https the rest must be "//" authority [path] ["?" query]
// ["#" fragment], with a non-empty host, an optional user information part before the last "@" and a
// port of at most 65535; the host is kept in its ASCII (punycode) form, lower case. Other schemes
// (mailto, tel, ...) keep their rest untouched. White space or control characters in the scheme or the
// authority refuse; in the path and query they are escaped by Normalized.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct WebAddress {
    std::string Scheme;  // lower case
    std::string UserInfo;
    std::string Host;    // http and https only
    std::optional<std::uint16_t> ExplicitPort;
    std::string Path;    // "/" at least for http and https; the whole rest for other schemes
    std::string Query;   // with its "?", or empty
    std::string Fragment;  // with its "#", or empty

    static std::optional<WebAddress> Parse(std::string_view text);
    bool Web() const { return Scheme == "http" || Scheme == "https"; }
    // The explicit port, else 80 for http and 443 for https, else 0.
    std::uint16_t Port() const;
    // scheme://host[:port]path?query, characters outside printable ASCII percent-escaped, no fragment.
    std::string Normalized() const;
};

// %XX escapes decoded as bytes; malformed escapes stay as they are.
std::string PercentDecode(std::string_view text);

}  // namespace tarnwick
