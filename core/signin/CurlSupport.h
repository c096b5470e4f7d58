#pragma once
// What every libcurl client of the program shares: the one global initialisation, the names a failed
// transfer gets in HttpRequestException::Network(), the reading of answer header lines and the body
// sink that keeps to a byte limit while it reads (libcurl's own limit looks only at a declared
// Content-Length, so a chunked or compressed answer is counted here).
#include <curl/curl.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include "signin/HttpHeaders.h"

namespace tarnwick::curl {

// curl_global_init once per process; HttpRequestException when it failed.
void Initialise();

// What every HTTPS handle of the program carries, set here once: https only, no redirect followed, the
// peer verified, and the program's TLS policy (base/TlsPolicy.h) applied to the context of each
// connection the handle opens, so a server that fails it is refused in the handshake, before a request
// line leaves. The authorities trusted are the system's, or only `authority` when a test names one (else
// the one of TrustForTests). Throws HttpRequestException ("SecureConnectionError") when the linked
// libcurl cannot take the policy (a flavour without OpenSSL): such a handle must never be performed.
void Secure(CURL* easy, const std::filesystem::path& authority = {});

// Only tests call this: later handles trust this PEM authority alone (the test's throwaway one) unless
// Secure is given another; an empty path ends it.
void TrustForTests(const std::filesystem::path& pemFile);

// A header list whose lines may carry a secret (a bearer token): each line is wiped before libcurl frees
// it. Append adds a copy of a line, HttpRequestException when it cannot (the list stays as it was).
struct WipedListDeleter {
    void operator()(curl_slist* list) const;
};
using WipedList = std::unique_ptr<curl_slist, WipedListDeleter>;
void Append(WipedList& list, const std::string& line);

// One of the names HttpRequestException::Network() knows, for a failed transfer.
std::string_view NetworkKind(CURLcode rc);

// One header line of an answer: a status line ("HTTP/...") starts a new block, which replaces the
// headers of an earlier one (100 Continue, a proxy's answer); "name: value" is kept with the name in
// lower case and both sides trimmed. Returns true for the empty line that ends a block.
bool ReadHeaderLine(std::string_view line, HttpHeaders& headers);

// The first header of that name (compared ignoring case), or none.
std::optional<std::string> FindHeader(const HttpHeaders& headers, std::string_view name);

std::string Lower(std::string_view text);
std::string_view Trim(std::string_view text);

// Appends a chunk to body unless it would grow past limit; false (and nothing appended) then.
inline bool AppendWithin(std::string& body, std::string_view chunk, std::size_t limit) {
    if (body.size() + chunk.size() > limit) return false;
    body.append(chunk);
    return true;
}

}  // namespace tarnwick::curl
