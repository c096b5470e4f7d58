#pragma once
// The "tel:" link of a telephone value as people write it ("+41 (0)21 555 12 34", "021 555 12 34 x 12"),
// or none when the value is not a number a dialler can take. Card values come from servers and from
// mail signatures, so the text is bounded and control characters refuse it outright.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Blanks, dots and dashes go; a leading "tel:" is dropped; after a "+" the national "(0)" goes; what is
// left must be an optional "+" and 2 to 20 digits, with an optional extension (";ext=", "ext" or "x" and
// 1 to 10 digits), which the link keeps as ";ext=".
std::optional<std::string> PhoneLink(std::string_view text);

}  // namespace tarnwick
