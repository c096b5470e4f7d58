#pragma once
// Line endings of text from users and from outside formats.
#include <string>
#include <string_view>

namespace tarnwick {

// Every line ending (CR LF, CR, LF, form feed, U+0085, U+2028, U+2029) as one line feed.
std::string NormaliseLineEnds(std::string_view text);

}  // namespace tarnwick
