#pragma once
// An absolute URL as the DAV client checks it, read with libcurl's URL parser: the reference of an
// answer (an href, a Location) resolved against the URL it came from by RFC 3986 resolution (dot
// segments removed), and its parts as written, so that a check compares what the server sent and not
// a form libcurl chose. Parsing never touches the network.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct DavUrl {
    std::string Text;       // the whole absolute URL
    std::string Scheme;     // lower case
    std::string Authority;  // host as written ("[...]" for IPv6), ":" and the port when one is written
    bool UserInfo = false;
    std::string Path;       // still percent-encoded, "/" at least
    bool Query = false;
    bool Fragment = false;

    // The reference resolved against base (itself absolute); none when either is no URL libcurl reads.
    static std::optional<DavUrl> Resolve(std::string_view base, std::string_view reference);
    static std::optional<DavUrl> Parse(std::string_view absolute) { return Resolve({}, absolute); }

    // The path percent-decoded (bytes as they decode, no character check).
    std::string DecodedPath() const;
};

// Trailing "/" characters removed.
std::string_view WithoutTrailingSlashes(std::string_view text);

}  // namespace tarnwick
