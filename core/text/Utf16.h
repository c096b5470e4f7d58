#pragma once
// Text is UTF-8 everywhere in the program; limits and positions that count UTF-16 code units
// (lengths shown in the interface, positions in outside formats) go through these helpers.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// One code point of UTF-8 text at a byte offset: the program's one UTF-8 decoder, through ICU. Well-formed
// means the Unicode standard's form (no overlong forms, no surrogates, nothing above U+10FFFF); a
// malformed sequence gives Length 0, and callers step over one byte of it.
struct Utf8CodePoint {
    char32_t Value = 0;
    std::size_t Length = 0;
};
Utf8CodePoint DecodeUtf8At(std::string_view utf8, std::size_t at);
// Appends the UTF-8 form of a code point (a surrogate or a value above U+10FFFF becomes U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);

// Number of UTF-16 code units of valid UTF-8 text (invalid bytes count as one unit each).
std::size_t Utf16Length(std::string_view utf8);
// The longest prefix of at most `units` UTF-16 units; never splits a surrogate pair or a UTF-8 sequence.
std::string_view Utf16Prefix(std::string_view utf8, std::size_t units);
// Byte offset in utf8 of the UTF-16 unit position (clamped to the end; rounds down inside a pair).
std::size_t Utf8OffsetOfUtf16(std::string_view utf8, std::size_t units);
// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// Replaces every malformed sequence by U+FFFD.
std::string ToValidUtf8(std::string_view text);
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);
// True when the text holds a C0 or C1 control character or DEL.
bool HasControlCharacter(std::string_view utf8);

}  // namespace tarnwick
