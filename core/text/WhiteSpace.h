#pragma once
// White space as Unicode defines it (White_Space), over UTF-8 text: the no-break and typographic
// spaces that mail bodies carry count as well as ASCII blanks.
#include <string>
#include <string_view>

namespace tarnwick {

// True for empty text and text made only of white space.
bool IsWhiteSpace(std::string_view text);
// The text without its leading and trailing white space.
std::string TrimWhiteSpace(std::string_view text);

}  // namespace tarnwick
