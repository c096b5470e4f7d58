#pragma once
// The picture text of a vCard: the value of its first PHOTO property (any group prefix, any parameters),
// folded continuation lines included, trimmed. A web address comes back as text like any other value;
// nothing here fetches anything, and the picture decoder refuses what is not Base64.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// None for no text, a text over 2,000,000 characters, or no PHOTO property.
std::optional<std::string> CardPhoto(const std::optional<std::string>& text);

}  // namespace tarnwick
