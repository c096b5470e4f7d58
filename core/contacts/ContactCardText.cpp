// The text level of vCard lines: logical lines, folding, property heads and value escapes.
#include <array>
#include <map>

#include "contacts/ContactCard.h"
#include "contacts/ContactText.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

constexpr std::size_t kFoldWidth = 75;  // UTF-8 bytes per physical line, the leading space included

constexpr std::array<std::string_view, 14> kKnown = {"FN",   "N",   "NICKNAME", "EMAIL", "TEL",  "ORG",
                                                     "TITLE", "ROLE", "ADR",     "URL",   "BDAY", "NOTE",
                                                     "ANNIVERSARY", "IMPP"};

// The first colon of a line outside double-quoted parameter values.
std::size_t HeadEnd(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ':' && !quoted) return i;
    }
    return std::string_view::npos;
}

}  // namespace

bool ContactCard::IsEncoded(std::string_view head) {
    if (ContactText::ContainsIgnoreCase(head, "ENCODING=")) return true;
    // vCard 2.1 also names the encoding alone: "FN;CHARSET=UTF-8;QUOTED-PRINTABLE:...".
    const auto params = ContactText::SplitOn(head, ';');
    for (std::size_t i = 1; i < params.size(); ++i) {
        const std::string_view param = ContactText::Trim(params[i]);
        if (ContactText::EqualsIgnoreCase(param, "QUOTED-PRINTABLE") ||
            ContactText::EqualsIgnoreCase(param, "BASE64"))
            return true;
    }
    return false;
}

namespace {

// A quoted-printable value whose physical line ends with "=" goes on in the next line, which does not
// start with a blank (vCard 2.1 soft line break). The card's own frame lines are never taken in.
bool ContinuesQuotedPrintable(std::string_view logical, std::string_view next) {
    if (logical.empty() || logical.back() != '=' || next.empty()) return false;
    if (ContactText::EqualsIgnoreCase(next, "END:VCARD") ||
        ContactText::EqualsIgnoreCase(next, "BEGIN:VCARD"))
        return false;
    const std::size_t colon = HeadEnd(logical);
    if (colon == std::string_view::npos) return false;
    const std::string_view head = logical.substr(0, colon);
    return ContactText::ContainsIgnoreCase(head, "QUOTED-PRINTABLE") && ContactCard::IsEncoded(head);
}

}  // namespace

bool ContactCard::IsKnownProperty(std::string_view upperName) {
    for (std::string_view known : kKnown)
        if (known == upperName) return true;
    return false;
}

std::size_t ContactCard::PartCount(std::string_view upperName) {
    if (upperName == "N") return 5;
    if (upperName == "ORG") return 2;
    if (upperName == "ADR") return 7;
    return 0;
}

std::string ContactCard::Key(std::string_view name, std::size_t n) {
    std::string key(name);
    if (n != 0) key += "#" + std::to_string(n);
    return key;
}

std::vector<std::string> ContactCard::Lines(std::string_view text) {
    std::string normal = ContactText::NormalizeLineEnds(text);
    while (!normal.empty() && normal.back() == '\n') normal.pop_back();
    std::vector<std::string> lines;
    if (normal.empty()) return lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < normal.size(); ++i) {
        if (normal[i] != '\n') continue;
        const bool folded = i + 1 < normal.size() && (normal[i + 1] == ' ' || normal[i + 1] == '\t');
        if (folded) continue;
        const std::string_view view(normal);
        const std::size_t nextEnd = std::min(view.find('\n', i + 1), view.size());
        if (ContinuesQuotedPrintable(view.substr(start, i - start), view.substr(i + 1, nextEnd - i - 1)))
            continue;
        lines.emplace_back(normal, start, i - start);
        start = i + 1;
    }
    lines.emplace_back(normal, start);
    return lines;
}

std::string ContactCard::Unfold(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\n' && i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t')) {
            ++i;
            continue;
        }
        out += line[i];
    }
    return out;
}

std::vector<ContactCard::Property> ContactCard::Properties(const std::vector<std::string>& lines) {
    std::vector<Property> items;
    std::map<std::string, std::size_t, std::less<>> counters;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string line = Unfold(lines[index]);
        const std::size_t colon = HeadEnd(line);
        if (colon == std::string::npos) continue;
        std::string_view head = std::string_view(line).substr(0, colon);
        std::string_view name = head.substr(0, head.find(';'));
        if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
        std::string upper = ContactText::UpperInvariant(name);
        if (!IsKnownProperty(upper)) continue;
        std::size_t& counter = counters[upper];
        std::string key = Key(upper, counter++);
        items.push_back({index, std::move(upper), std::move(key), std::string(head), line.substr(colon + 1)});
    }
    return items;
}

std::vector<std::string> ContactCard::Split(std::string_view value) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            parts.back() += value[i];
            parts.back() += value[++i];
        } else if (value[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += value[i];
        }
    }
    return parts;
}

std::string ContactCard::Decode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out += next == 'n' || next == 'N' ? '\n' : next;
        } else {
            out += value[i];
        }
    }
    // Cards written in Latin-1 or cut inside a character reach the lists and the store as valid UTF-8.
    return IsValidUtf8(out) ? out : ToValidUtf8(out);
}

std::string ContactCard::Encode(std::string_view text) {
    std::string doubled;
    doubled.reserve(text.size());
    for (char c : text) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    const std::string normal = ContactText::NormalizeLineEnds(doubled);
    std::string out;
    out.reserve(normal.size() + 8);
    for (char c : normal) {
        if (c == '\n') out += "\\n";
        else if (c == ',') out += "\\,";
        else if (c == ';') out += "\\;";
        else out += c;
    }
    return out;
}

std::string ContactCard::Fold(std::string_view line) {
    std::string out;
    out.reserve(line.size() + line.size() / 64 * 2);
    std::size_t count = 0;
    char32_t c;
    for (std::size_t i = 0, n; i < line.size(); i += n) {
        n = ContactText::NextScalar(line, i, c);
        // Malformed bytes (a lone surrogate among them) are written as U+FFFD.
        const std::string_view scalar = c == 0xFFFD ? std::string_view("\xEF\xBF\xBD", 3) : line.substr(i, n);
        if (count + scalar.size() > kFoldWidth) {
            out += "\n ";
            count = 1;
        }
        out += scalar;
        count = scalar == "\n" ? 0 : count + scalar.size();
    }
    return out;
}

}  // namespace tarnwick
