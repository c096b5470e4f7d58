#pragma once
// Compiled regular expressions shared by the whole process, one per pattern text. Every expression
// that runs on outside text (server events, imported files) is RE2, so matching is linear in the text.
#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::Patterns {

const re2::RE2& Get(std::string_view pattern);

bool Matches(std::string_view text, std::string_view pattern);
// The whole text of every non-overlapping match, in order.
std::vector<std::string> All(std::string_view text, std::string_view pattern);
// Every match replaced by the rewrite (RE2 syntax, \1 for groups).
std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view rewrite);
// Name of a property line: the text before its first ";" or ":".
std::string_view LineName(std::string_view line);
// The text split at LF.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace tarnwick::Patterns
