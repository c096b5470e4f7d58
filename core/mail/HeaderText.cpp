#include "mail/HeaderText.h"

#include <cstdio>

#include "base/Encoding.h"

namespace tarnwick {
namespace {

// Longest header line we write before folding (RFC 5322 recommends 78).
constexpr std::size_t FoldAt = 78;
// An encoded word's bytes of text: 39 bytes make 52 characters of base64, and with "=?utf-8?b?" and
// "?=" a word of 64 characters, within RFC 2047's 75 and, after "Subject: ", within a 78-character line.
constexpr std::size_t WordBytes = 39;

// The length of the UTF-8 sequence that starts with this byte (1 for a stray continuation byte, so that
// malformed text still moves on).
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Cuts text into pieces of at most limit bytes, never inside a character; measure gives a character's
// cost in the piece (its bytes, or its percent-encoded length).
template <class Measure>
std::vector<std::string_view> CutBetweenCharacters(std::string_view text, std::size_t limit,
                                                   Measure measure) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0, at = 0, used = 0;
    while (at < text.size()) {
        const std::size_t length =
            std::min(SequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
        const std::size_t cost = measure(text.substr(at, length));
        if (used + cost > limit && at > start) {
            pieces.push_back(text.substr(start, at - start));
            start = at;
            used = 0;
        }
        used += cost;
        at += length;
    }
    if (at > start || pieces.empty()) pieces.push_back(text.substr(start, at - start));
    return pieces;
}

bool AttributeCharacter(unsigned char c) {
    // RFC 2231 attribute-char: a token character other than "*", "'" and "%".
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
        case '*':
        case '\'':
        case '%':
        case '(':
        case ')':
        case '<':
        case '>':
        case '@':
        case ',':
        case ';':
        case ':':
        case '\\':
        case '"':
        case '/':
        case '[':
        case ']':
        case '?':
        case '=':
            return false;
        default:
            return true;
    }
}

std::string PercentEncoded(std::string_view bytes, bool (*keep)(unsigned char)) {
    std::string out;
    for (unsigned char c : bytes) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

bool Printable(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

bool PlainHeaderText(std::string_view text) {
    if (!Printable(text) || text.find("=?") != std::string_view::npos) return false;
    // Folding happens at spaces only: a word that cannot fit a line must be encoded.
    std::size_t word = 0;
    for (char c : text) {
        word = c == ' ' ? 0 : word + 1;
        if (word > FoldAt - 12) return false;
    }
    return true;
}

// GMime (3.2.13) joins the Base64 of adjacent "B" words of one charset before decoding it and stops
// at the first padding, dropping every word after it; so does every reader built on it. So each word
// but the last holds a multiple of 3 bytes and needs no padding. Where no cut between characters within
// a word's room falls on a multiple of 3 (ASCII before Japanese text leaves every cut one byte off), the
// next character goes alone as a "Q" word, which GMime decodes on its own, and the count starts again.
std::string EncodedWordsValue(std::string_view text) {
    std::string value;
    auto word = [&](char encoding, std::string_view piece) {
        std::string payload;
        if (encoding == 'b') {
            payload = Base64Encode({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        } else {
            for (unsigned char c : piece) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "=%02X", c);
                payload += hex;
            }
        }
        value += std::string(" =?utf-8?") + encoding + "?" + payload + "?=\n";
    };
    std::size_t at = 0;
    do {
        std::size_t end = at, aligned = at;
        while (end < text.size()) {
            const std::size_t length = std::min(SequenceLength(static_cast<unsigned char>(text[end])), text.size() - end);
            if (end + length - at > WordBytes) break;
            end += length;
            if ((end - at) % 3 == 0) aligned = end;
        }
        if (end == text.size()) {
            word('b', text.substr(at));  // the last word: its padding ends the text
            break;
        }
        if (aligned > at) {
            word('b', text.substr(at, aligned - at));
            at = aligned;
            continue;
        }
        const std::size_t length = std::min(SequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
        word('q', text.substr(at, length));
        at += length;
    } while (at < text.size());
    return value;
}

std::string ParameterizedValue(std::string_view token,
                               const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::string value = " " + std::string(token);
    for (const auto& [name, text] : parameters) {
        value += ";\n ";
        std::string quoted;
        for (char c : text) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        if (Printable(text) && name.size() + quoted.size() + 4 <= FoldAt) {
            value += name + "=\"" + quoted + "\"";
            continue;
        }
        // Each section on its own line: " name*N*=" + text + ";" within the fold, the first with the
        // charset prefix; every section ends between characters, so it decodes on its own.
        const std::string prefix = "utf-8''";
        const std::size_t room = FoldAt - (name.size() + 8) - prefix.size();
        const auto sections = CutBetweenCharacters(
            text, room, [](std::string_view c) { return PercentEncoded(c, AttributeCharacter).size(); });
        if (sections.size() == 1) {
            value += name + "*=" + prefix + PercentEncoded(text, AttributeCharacter);
            continue;
        }
        for (std::size_t n = 0; n < sections.size(); ++n) {
            if (n > 0) value += ";\n ";
            value += name + "*" + std::to_string(n) + "*=" + (n == 0 ? prefix : "") +
                     PercentEncoded(sections[n], AttributeCharacter);
        }
    }
    return value + "\n";
}

std::string RelativeUri(std::string_view fileName) {
    return PercentEncoded(fileName, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_' || c == '~';
    });
}

}  // namespace tarnwick
