/*
 * Turns a written telephone value into a link in three stages: size and control character checks,
 * removal of separators, then one full match that splits number and extension.
 */
#include "contacts/PhoneLink.h"

#include <re2/re2.h>

#include "calendar/Patterns.h"
#include "contacts/ContactText.h"

namespace tarnwick {

namespace {

void RemoveAll(std::string& text, std::string_view part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

}  // namespace

std::optional<std::string> PhoneLink(std::string_view text) {
    // 128 characters take at most 512 bytes in UTF-8, so longer input is refused before the loop.
    if (text.size() > 4 * 128) return std::nullopt;
    std::size_t characters = 0;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
        if ((c & 0xc0) != 0x80) ++characters;
    }
    if (characters > 128) return std::nullopt;
    // C1 controls (U+0080 to U+009F) are two bytes in UTF-8: 0xC2 0x80-0x9F.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xc2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return std::nullopt;

    std::string rest = ContactText::RemoveWhiteSpace(text);
    for (const std::string_view dash : {".", "-", "\u2013", "\u2011"}) RemoveAll(rest, dash);
    if (ContactText::StartsWithIgnoreCase(rest, "tel:")) rest.erase(0, 4);
    // This must precede the removal of single parentheses, which would leave the 0 in the number:
    // "+41 (0)21 555 12 34" has to become "+41215551234".
    if (rest.starts_with('+')) RemoveAll(rest, "(0)");
    RemoveAll(rest, "(");
    RemoveAll(rest, ")");

    std::string number, extension;
    // "021 555 12 34 x 12" arrives as "0215551234x12" and gives "tel:0215551234;ext=12".
    if (!re2::RE2::FullMatch(rest, Patterns::Get(R"((?i)(\+?\d{2,20})(?:(?:;ext=|ext|x)(\d{1,10}))?)"), &number,
                             &extension))
        return std::nullopt;
    std::string link = "tel:" + number;
    if (!extension.empty()) link += ";ext=" + extension;
    return link;
}

}  // namespace tarnwick
