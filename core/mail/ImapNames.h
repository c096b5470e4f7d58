#pragma once
// Folder names on the IMAP wire are "modified UTF-7" (RFC 3501 section 5.1.3): printable ASCII as is,
// "&" as "&-", everything else as UTF-16 in a Base64 variant between "&" and "-". The store and the
// window see UTF-8 paths only.
#include <string>
#include <string_view>

namespace tarnwick {

std::string EncodeMailboxName(std::string_view utf8);
// A name the server sent; a malformed shift sequence is kept as sent rather than guessed at.
std::string DecodeMailboxName(std::string_view wire);

}  // namespace tarnwick
