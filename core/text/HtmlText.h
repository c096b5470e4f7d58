#pragma once
// Plain text of an HTML body, for previews, the message cache and mail without a text part: the text
// of the document with block elements as line breaks, links as their text, white space collapsed as a
// browser would (kept inside <pre>), and nothing of scripts, styles or the head.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

std::string HtmlToText(std::string_view html);

// The markup with every numeric character reference beyond U+10FFFF ("&#x80000000;", with or without
// its ";") written as "&#xFFFD;"; empty when it has none. Gumbo computes such values in an int that
// overflows: "&#xFFFFFFFF;" became "&", "&#x100000041;" an "A", and some left a stray byte of invalid
// UTF-8. Every parse of outside HTML goes through this first.
std::string ClampCharacterReferences(std::string_view html);

// The text a message shows in lists, previews and search: its plain body unless that is blank, else
// its HTML body as text, trimmed; empty when it has neither.
std::string DisplayText(const std::optional<std::string>& text, const std::optional<std::string>& html);

}  // namespace tarnwick
