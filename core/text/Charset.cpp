#include "text/Charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>
#include <optional>

#include "base/Encoding.h"
#include "text/Case.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// windows-1252 from 0x80 to 0x9F; the five bytes it leaves unassigned read as the C1 control of the
// same number, as the WHATWG index has them. Every other byte is its own code point.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Windows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (unsigned char c : bytes) AppendCodePoint(out, c >= 0x80 && c < 0xA0 ? kWindows1252High[c - 0x80] : c);
    return out;
}

bool In(std::string_view label, std::initializer_list<std::string_view> labels) {
    for (std::string_view one : labels)
        if (label == one) return true;
    return false;
}

// The converter to use for a label, lower-cased: the WHATWG supersets for the labels senders put on
// text of a larger charset (Latin-1 for windows-1252, GB2312 for GBK ...), else the label itself.
// ASCII is what MIME assumes of a part without a charset, and what IMAP servers report for one
// (Dovecot's body structure says "us-ascii"): read like a part without a label, since 8-bit bytes
// under it are either UTF-8 or windows-1252.
enum class Reading { Utf8, Windows1252, Unlabelled, Converter };
Reading ReadingOf(std::string_view label, std::string& converter) {
    if (In(label, {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"}))
        return Reading::Utf8;
    if (In(label, {"us-ascii", "ascii", "ansi_x3.4-1968", "iso646-us", "us"})) return Reading::Unlabelled;
    if (In(label, {"windows-1252", "iso-8859-1", "latin1", "l1", "iso8859-1", "iso88591", "iso_8859-1",
                   "iso_8859-1:1987", "iso-ir-100", "csisolatin1", "cp1252", "x-cp1252", "cp819", "ibm819"}))
        return Reading::Windows1252;
    if (In(label, {"iso-8859-9", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "iso-ir-148", "l5",
                   "latin5", "csisolatin5"}))
        converter = "windows-1254";
    else if (In(label, {"iso-8859-11", "iso8859-11", "iso885911", "tis-620", "dos-874"}))
        converter = "windows-874";
    else if (In(label, {"gb2312", "gb_2312", "gb_2312-80", "csgb2312", "iso-ir-58", "csiso58gb231280", "chinese",
                        "x-gbk"}))
        converter = "GBK";
    else if (In(label, {"euc-kr", "cseuckr", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601",
                        "csksc56011987", "iso-ir-149", "korean"}))
        converter = "windows-949";
    else
        converter = std::string(label);
    return Reading::Converter;
}

// Every sequence the converter cannot read becomes one U+FFFD: ICU's own substitute is U+001A for
// some single-byte charsets, a control character where a reader expects the replacement mark.
void Replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
             UErrorCode* error) {
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    static const UChar replacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// The length of the escape sequence at the position when it designates the ISO-2022-JP G0 set
// ("ESC ( F", "ESC $ F", "ESC $ ( F"), else 0.
std::size_t G0DesignationAt(std::string_view bytes, std::size_t at) {
    if (at + 2 >= bytes.size() || bytes[at] != '\x1B') return 0;
    const auto final = [](char c) { return c >= 0x40 && c <= 0x7E; };
    if (bytes[at + 1] == '(' && final(bytes[at + 2])) return 3;
    if (bytes[at + 1] != '$') return 0;
    if (bytes[at + 2] == '@' || bytes[at + 2] == 'A' || bytes[at + 2] == 'B') return 3;
    if (bytes[at + 2] == '(' && at + 3 < bytes.size() && final(bytes[at + 3])) return 4;
    return 0;
}

// ICU reads a designation directly followed by another as an illegal empty segment, one U+FFFD; two
// encoded words of one ISO-2022-JP text meet that way (the first ends in "ESC ( B", the next begins with
// "ESC $ B"), and so do lines some mailers put together. Every other reader (Python, iconv) just takes
// the later designation, which alone has any effect: the earlier one goes.
std::string WithoutEmptySegments(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        if (const std::size_t length = G0DesignationAt(bytes, at); length != 0 && G0DesignationAt(bytes, at + length) != 0) {
            at += length;
            continue;
        }
        out += bytes[at++];
    }
    return out;
}

std::optional<std::string> Convert(std::string_view bytes, const std::string& name) {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &error));
    if (U_FAILURE(error) || !converter) return std::nullopt;
    ucnv_setToUCallBack(converter.get(), Replace, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error)) return std::nullopt;
    if (bytes.empty()) return std::string();
    std::string joined;
    if (ucnv_getType(converter.get()) == UCNV_ISO_2022 && bytes.find('\x1B') != std::string_view::npos) {
        joined = WithoutEmptySegments(bytes);
        bytes = joined;
    }
    // Every byte gives at most two UTF-16 units (ISO-2022 escapes give none), plus the flush.
    std::u16string units(bytes.size() * 2 + 16, u'\0');
    const int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                         bytes.data(), static_cast<int32_t>(bytes.size()), &error);
    if (U_FAILURE(error) && error != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    units.resize(static_cast<std::size_t>(length));
    return ToUtf8(units);
}

std::string NormalLabel(std::string_view label) {
    while (!label.empty() && (label.front() == ' ' || label.front() == '\t' || label.front() == '"' || label.front() == '\''))
        label.remove_prefix(1);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '"' || label.back() == '\''))
        label.remove_suffix(1);
    return AsciiLower(label);
}

// RFC 2047 encoded words.

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string QDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            out += ' ';
        } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Lenient: characters outside the alphabet are skipped and missing padding is no error.
std::string BDecoded(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') break;
        else continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

struct EncodedWord {
    std::string Charset, Bytes;
    std::size_t End = 0;  // just past its "?="
};

// The encoded word "=?charset[*language]?B|Q?text?=" at the position, if one starts there.
std::optional<EncodedWord> WordAt(std::string_view text, std::size_t at) {
    if (text.substr(at, 2) != "=?") return std::nullopt;
    const std::size_t q1 = text.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 == at + 2 || q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return std::nullopt;
    const char encoding = text[q1 + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') return std::nullopt;
    const std::size_t close = text.find("?=", q1 + 3);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view charset = text.substr(at + 2, q1 - at - 2), payload = text.substr(q1 + 3, close - q1 - 3);
    for (char c : std::string(charset) + std::string(payload))
        if (c == ' ' || c == '\t') return std::nullopt;
    EncodedWord word;
    word.Charset = NormalLabel(charset.substr(0, charset.find('*')));
    word.Bytes = encoding == 'B' || encoding == 'b' ? BDecoded(payload) : QDecoded(payload);
    word.End = close + 2;
    return word;
}

bool Blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

std::string Utf8OrWindows1252(std::string_view bytes) {
    return IsValidUtf8(bytes) ? std::string(bytes) : Windows1252(bytes);
}

std::string DecodeCharset(std::string_view bytes, std::string_view label) {
    const std::string normal = NormalLabel(label);
    if (normal.empty()) return Utf8OrWindows1252(bytes);
    std::string converter;
    switch (ReadingOf(normal, converter)) {
        case Reading::Utf8:
            return IsValidUtf8(bytes) ? std::string(bytes) : ToValidUtf8(bytes);
        case Reading::Windows1252:
            return Windows1252(bytes);
        case Reading::Unlabelled:
            return Utf8OrWindows1252(bytes);
        case Reading::Converter:
            break;
    }
    if (std::optional<std::string> text = Convert(bytes, converter)) return std::move(*text);
    return Utf8OrWindows1252(bytes);
}

namespace {

// Walks header text: literal runs go to literal (as bytes), each run of encoded words of one charset to
// word (its decoded text).
template <class Literal, class Word>
void WalkHeader(std::string_view raw, Literal&& literalRun, Word&& wordRun) {
    raw = raw.substr(0, raw.find('\0'));
    std::string text;
    text.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') text += c;  // unfolding keeps the blank that follows the line end

    std::string literal, charset, bytes;
    bool inWord = false, afterWord = false;
    auto flush = [&] {
        if (inWord) wordRun(DecodeCharset(bytes, charset));
        if (!literal.empty()) literalRun(literal);
        inWord = false;
        charset.clear();
        bytes.clear();
        literal.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        std::optional<EncodedWord> word = text[at] == '=' ? WordAt(text, at) : std::nullopt;
        if (!word) {
            literal += text[at++];
            continue;
        }
        // Blanks between two encoded words belong to neither.
        if (afterWord && Blank(literal)) literal.clear();
        if (!literal.empty() || word->Charset != charset) flush();
        charset = std::move(word->Charset);
        bytes += word->Bytes;
        inWord = afterWord = true;
        at = word->End;
    }
    flush();
}

}  // namespace

std::string DecodeHeaderText(std::string_view raw) {
    std::string out;
    WalkHeader(raw, [&](const std::string& literal) { out += Utf8OrWindows1252(literal); },
               [&](const std::string& text) { out += text; });
    return out;
}

std::string WithUtf8Words(std::string_view raw) {
    // Runs of different charsets that met with only blanks between them become one word: two words
    // written back to back, with nothing between, would not be read as encoded words at all.
    std::string out, words;
    auto flush = [&] {
        if (words.empty()) return;
        const auto* data = reinterpret_cast<const std::uint8_t*>(words.data());
        out += "=?utf-8?b?" + Base64Encode({data, words.size()}) + "?=";
        words.clear();
    };
    WalkHeader(raw,
               [&](const std::string& literal) {
                   flush();
                   out += Utf8OrWindows1252(literal);
               },
               [&](const std::string& text) { words += text; });
    flush();
    return out;
}

}  // namespace tarnwick
