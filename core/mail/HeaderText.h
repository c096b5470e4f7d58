#pragma once
// Header values the composer writes itself, folded, because the MIME library's own encoders break them:
// encoded words of RFC 2047 over 75 characters, RFC 2231 sections that split a UTF-8 character, text
// that only looks like an encoded word written as is, and non-ASCII text where a URI belongs. Each
// function returns a raw header value as the library stores it: a leading space, folded lines joined
// by "\n ", and a final "\n".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// Whether unstructured text (a subject) can go out as it is: printable ASCII, nothing a reader would
// take for an encoded word ("=?"), and no word too long to fold within 998 characters.
bool PlainHeaderText(std::string_view text);
// Unstructured text as UTF-8 "B" encoded words of at most 75 characters, cut between characters and
// one to a line, so that a reader joins them back to exactly the text; no word but the last is padded
// (a character here and there may go as a "Q" word for that).
std::string EncodedWordsValue(std::string_view text);

// A Content-Type or Content-Disposition value: the token ("application/pdf", "attachment") and its
// parameters. A parameter of printable ASCII that fits a line is a quoted string; any other is written
// as RFC 2231 UTF-8 sections, each cut between characters and on its own line.
std::string ParameterizedValue(std::string_view token,
                               const std::vector<std::pair<std::string, std::string>>& parameters);

// A file name as a relative URI (RFC 3986): every byte but the unreserved ones percent-encoded.
std::string RelativeUri(std::string_view fileName);

}  // namespace tarnwick
