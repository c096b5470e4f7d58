#pragma once
// Comparisons that ignore letter case. The ASCII forms are for protocol words and host names; the
// ordinal form folds every code point with the root locale's simple upper-case mapping.
#include <string>
#include <string_view>

namespace tarnwick {

std::string AsciiLower(std::string_view text);
bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithAsciiIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithAsciiIgnoreCase(std::string_view text, std::string_view suffix);
bool ContainsAsciiIgnoreCase(std::string_view text, std::string_view part);
// Code point by code point, each upper-cased without regard to culture (addresses, user names).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Upper case without regard to culture, code point by code point.
std::string UpperInvariant(std::string_view text);
std::string LowerInvariant(std::string_view text);

}  // namespace tarnwick
