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

// Whether the text holds "PHOTO" in any letter case (in a property or anywhere else): the cheap test
// that spares cards without a photo the expression and the portrait frame. No other letter folds onto
// these five, so comparing ASCII letters is the whole test, at the speed of a byte search.
bool MentionsPhoto(std::string_view text);

}  // namespace tarnwick
