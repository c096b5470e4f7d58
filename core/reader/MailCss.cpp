#include "reader/MailCss.h"

#include "text/Case.h"

namespace tarnwick::mailcss {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsLetter(unsigned value) { return (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z'); }

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end of the quoted string that starts at from (a quote), CSS escapes honoured: after its closing
// quote, or at an unescaped line end, where CSS ends a broken string too; text.size() at the end.
std::size_t StringEnd(std::string_view text, std::size_t from) {
    const char quote = text[from];
    for (std::size_t i = from + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == quote) return i + 1;
        else if (text[i] == '\n' || text[i] == '\r' || text[i] == '\f') return i;
    }
    return text.size();
}

bool MatchesAt(std::string_view text, std::size_t at, std::string_view word) {
    return at + word.size() <= text.size() && EqualsAsciiIgnoreCase(text.substr(at, word.size()), word);
}

}  // namespace

std::string UnescapeLetters(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css[i] != '\\' || i + 1 >= css.size()) {
            out += css[i];
            continue;
        }
        const char next = css[i + 1];
        if (HexValue(next) >= 0) {
            std::size_t end = i + 1;
            unsigned value = 0;
            while (end < css.size() && end < i + 7 && HexValue(css[end]) >= 0) value = value * 16 + unsigned(HexValue(css[end++]));
            if (!IsLetter(value)) {
                out.append(css.substr(i, end - i));
                i = end - 1;
                continue;
            }
            out += char(value);
            // One white space after a hex escape belongs to it; "\r\n" counts as one.
            if (end < css.size() && css[end] == '\r' && end + 1 < css.size() && css[end + 1] == '\n') end += 2;
            else if (end < css.size() && IsCssSpace(css[end])) end += 1;
            i = end - 1;
            continue;
        }
        if (IsLetter(static_cast<unsigned char>(next))) out += next;
        else out.append(css.substr(i, 2));  // "\\", "\"", "\(" keep their escape
        ++i;
    }
    return out;
}

std::string RemoveImports(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    std::size_t i = 0;
    while (i < css.size()) {
        const char c = css[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = StringEnd(css, i);
            out.append(css.substr(i, end - i));
            i = end;
        } else if (c == '@' && MatchesAt(css, i, "@import")) {
            std::size_t j = i + 7;
            while (j < css.size() && css[j] != ';') {
                if (css[j] == '"' || css[j] == '\'') j = StringEnd(css, j);
                else if (css[j] == '\\') j += 2;
                else ++j;
            }
            i = j < css.size() ? j + 1 : css.size();
        } else if (c == '\\' && i + 1 < css.size() && css[i + 1] != '@') {
            out.append(css.substr(i, 2));
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string RemoveStringImageSets(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    std::size_t i = 0;
    while (i < css.size()) {
        if (css[i] == '"' || css[i] == '\'') {
            const std::size_t end = StringEnd(css, i);
            out.append(css.substr(i, end - i));
            i = end;
            continue;
        }
        if (!MatchesAt(css, i, "image-set(")) {
            out += css[i++];
            continue;
        }
        // Up to the matching ")", strings and escapes skipped; note a string not right after "url(".
        std::size_t j = i + 10;
        int depth = 1;
        bool stringForm = false;
        while (j < css.size() && depth > 0) {
            const char c = css[j];
            if (c == '"' || c == '\'') {
                std::size_t back = j;
                while (back > i && IsCssSpace(css[back - 1])) --back;
                const bool urlArgument = back >= 4 && EqualsAsciiIgnoreCase(css.substr(back - 4, 4), "url(");
                stringForm = stringForm || !urlArgument;
                j = StringEnd(css, j);
                continue;
            }
            if (c == '\\') j += 2;
            else {
                if (c == '(') ++depth;
                else if (c == ')') --depth;
                ++j;
            }
        }
        j = std::min(j, css.size());
        if (stringForm) {
            // "-webkit-" in front goes too, so no stray prefix is left.
            if (out.size() >= 8 && EqualsAsciiIgnoreCase(std::string_view(out).substr(out.size() - 8), "-webkit-"))
                out.resize(out.size() - 8);
        } else {
            out.append(css.substr(i, j - i));
        }
        i = j;
    }
    return out;
}

std::string InertUrls(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size(); ++i) {
        if ((css[i] == 'u' || css[i] == 'U') && MatchesAt(css, i, "url(")) out += "x-";
        out += css[i];
    }
    return out;
}

}  // namespace tarnwick::mailcss
