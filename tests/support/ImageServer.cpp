/*
 * Answers image requests from one Python handler, which looks at the host first and the path
 * second, and hands out connectors that lead public-looking names to it. A connector resolves
 * names through Table, and its Route notes the address it is given and returns the fake's loopback
 * port instead. The certificate's names, Table and the handler's host tests have to agree, so a
 * new host needs adding to the first two and, if its answers differ, to the third. Opened reads
 * what the routes noted, while Targets reads what reached the fake.
 */
#include "support/ImageServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace tarnwick::testing {
namespace {

// The handler script below carries the same text for its PNG. Change both together, or Png() no
// longer equals the bytes that are served.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";

// The answers, chosen by host and path.
constexpr const char* kHandler = R"PY(
import base64, gzip, urllib.parse
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==")
SVG = b'<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="red"/></svg>'
ZIPPED = gzip.compress(b"\0" * 6000000)

def handle(method, target, headers, body, root):
    host = headers.get("host", "").split(":")[0]
    url = urllib.parse.urlsplit(target)
    path, query = url.path, urllib.parse.parse_qs(url.query)
    if host in ("icons.example.org", "www.shop.example.org") and path == "/favicon.ico":
        return (200, "image/x-icon", PNG)
    if host == "shop.example.org" and path == "/apple-touch-icon.png":
        return (301, "text/plain", "", {"Location": "https://www.shop.example.org/favicon.ico"})
    if host == "other.example.org" and path == "/apple-touch-icon.png":
        return (302, "text/plain", "", {"Location": "https://cdn.example.net/a.png"})
    if host.endswith(".example.org"):
        return (404, "text/plain", "")
    if path in ("/a.png", "/b.png", "/c.png", "/d.png"):
        return (200, "image/png", PNG, {"Cache-Control": "max-age=3600"})
    if path == "/plain.png":
        return (200, "image/png", PNG)
    if path == "/nostore.png":
        return (200, "image/png", PNG, {"Cache-Control": "no-store"})
    if path == "/pic.svg":
        return (200, "image/svg+xml; charset=utf-8", SVG, {"Cache-Control": "max-age=3600"})
    if path == "/page.html":
        return (200, "text/html", "<p>no</p>")
    if path == "/untyped":
        return (200, None, PNG)
    if path.startswith("/big/"):
        return (200, "image/png", PNG + b"\0" * 4000000, {"Cache-Control": "max-age=3600"})
    if path == "/huge.png":
        return (200, "image/png", PNG + b"\0" * 6000000)
    if path == "/zipped.png":
        return (200, "image/png", ZIPPED, {"Content-Encoding": "gzip"})
    if path.startswith("/hop/"):
        left = int(path.split("/")[2])
        if left == 0:
            return (200, "image/png", PNG, {"Cache-Control": "max-age=3600"})
        return (302, "text/plain", "", {"Location": "/hop/%d/x.png" % (left - 1)})
    if path == "/to":
        return (int(query.get("status", ["302"])[0]), "text/plain", "", {"Location": query["u"][0]})
    return (404, "text/plain", "")
)PY";

std::vector<std::string> Table(const std::string& host) {
    if (host == ImageServer::kHost) return {"93.184.216.34"};
    if (host == ImageServer::kOther) return {"2606:2800:220:1::248", "93.184.216.35"};
    if (host == ImageServer::kInside) return {"10.0.0.7"};
    // A private address comes ahead of a public one, so a client that judges the name by a single
    // address decides differently depending on which one it looks at.
    if (host == "mixed.example.com") return {"192.168.1.1", "93.184.216.37"};
    // Loopback in both families, then a unique local and a link-local IPv6 address; none of them
    // is a public address.
    if (host == "loop.example.com") return {"127.0.0.1", "::1", "fd00::1", "fe80::1"};
    if (host == "icons.example.org" || host == "shop.example.org" || host == "www.shop.example.org" ||
        host == "other.example.org")
        return {"93.184.216.36"};
    return {};
}

}  // namespace

// fake_ is built from a certificate that ca_ issues, which works only because ca_ is declared
// before it: members are initialised in order of declaration. Each host that a client verifies by
// name needs its "DNS:" entry here.
ImageServer::ImageServer()
    : fake_(ca_.Issue("images", {std::string("DNS:") + kHost, std::string("DNS:") + kOther, std::string("DNS:") + kInside,
                                 "DNS:mixed.example.com", "DNS:loop.example.com", "DNS:icons.example.org",
                                 "DNS:shop.example.org", "DNS:www.shop.example.org", "DNS:other.example.org"}),
            kHandler),
      opened_(std::make_shared<std::vector<std::string>>()),
      lock_(std::make_shared<std::mutex>()) {}

ImageConnector ImageServer::Connector() {
    ImageConnector connector;
    connector.Resolve = &Table;
    connector.Authority = ca_.AuthorityPem();
    // The lambda captures the port and the two shared pointers, not this. Copies of the connector
    // therefore all write to the one list that Opened() reads, and the list stays valid even if a
    // connector outlives the server object.
    connector.Route = [port = fake_.Port(), opened = opened_, lock = lock_](const std::string& address) {
        // Route may run on several threads at once, so the list is touched only under the lock
        // shared with Opened().
        std::lock_guard guard(*lock);
        opened->push_back(address);
        return std::optional<std::pair<std::string, int>>(std::pair<std::string, int>("127.0.0.1", port));
    };
    return connector;
}

MailImages::Client ImageServer::Client(std::size_t limit) {
    MailImages::Client client;
    client.MaximumResponseBytes = limit;
    // Each client gets a connector of its own, yet all of them add to the same list of opened
    // addresses.
    client.Connector = Connector();
    return client;
}

std::vector<std::string> ImageServer::Targets() const {
    std::vector<std::string> out;
    // The host goes in front of the target without its port: host "images.example.com:8443" and
    // target "/a.png" give "images.example.com/a.png". Without a colon, find returns npos and
    // substr keeps the whole host. The lookup by "host" works because recorded names are in lower
    // case.
    for (const auto& request : fake_.Requests()) out.push_back(request.Headers.contains("host")
                                                                   ? request.Headers.at("host").substr(0, request.Headers.at("host").find(':')) + request.Target
                                                                   : request.Target);
    return out;
}

std::vector<std::string> ImageServer::Opened() const {
    // The copy is made while the lock is held, so the caller gets a snapshot that later
    // connections do not change.
    std::lock_guard guard(*lock_);
    return *opened_;
}

std::string ImageServer::Png() {
    // Decoded on the first call only; initialisation of a local static is thread-safe.
    static const std::string bytes = [] {
        // Decoded by hand: the support library links no engine code.
        static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned buffer = 0;
        int bits = 0;
        // Padding ends the loop, and the fewer than eight bits then left over are dropped, as
        // base64 requires.
        for (const char* p = kPngBase64; *p != '\0' && *p != '='; ++p) {
            // Each character adds six bits at the low end. Older bits shifted out at the top do no
            // harm, since at most 13 are still unread. Every character must be in the alphabet,
            // because find would otherwise return npos and set all the bits.
            buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(*p));
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                // Characters worth 19 and 22 make the buffer 19 * 64 + 22 = 1238 with 12 bits;
                // four are kept back and 1238 >> 4 = 77 is the byte. The mask removes bits of
                // bytes already written.
                out += static_cast<char>((buffer >> bits) & 0xff);
            }
        }
        return out;
    }();
    return bytes;
}

}  // namespace tarnwick::testing
