#pragma once
// Plain text of an HTML body, for previews, the message cache and mail without a text part: the text
// of the document with block elements as line breaks, links as their text, white space collapsed as a
// browser would (kept inside <pre>), and nothing of scripts, styles or the head.
#include <string>
#include <string_view>

namespace tarnwick {

std::string HtmlToText(std::string_view html);

}  // namespace tarnwick
