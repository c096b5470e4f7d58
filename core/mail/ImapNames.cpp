#include "mail/ImapNames.h"

#include "text/Utf16.h"

namespace tarnwick {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int Sextet(char c) {
    std::size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string EncodeMailboxName(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::u16string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        out += '&';
        std::uint32_t bits = 0;
        int count = 0;
        for (char16_t unit : pending) {
            bits = (bits << 16) | unit;
            count += 16;
            while (count >= 6) {
                count -= 6;
                out += kAlphabet[(bits >> count) & 0x3F];
            }
        }
        if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
        out += '-';
        pending.clear();
    };
    const std::u16string units = ToUtf16(utf8);
    for (char16_t unit : units) {
        if (unit >= 0x20 && unit <= 0x7E) {
            flush();
            out += static_cast<char>(unit);
            if (unit == u'&') out += '-';
        } else {
            pending += unit;
        }
    }
    flush();
    return out;
}

std::string DecodeMailboxName(std::string_view wire) {
    std::string out;
    out.reserve(wire.size());
    for (std::size_t i = 0; i < wire.size(); ++i) {
        char c = wire[i];
        if (c != '&') {
            out += c;  // a server that sends UTF-8 itself passes through unchanged
            continue;
        }
        std::size_t end = wire.find('-', i + 1);
        if (end == std::string_view::npos) return std::string(wire);
        if (end == i + 1) {
            out += '&';
            i = end;
            continue;
        }
        std::u16string units;
        std::uint32_t bits = 0;
        int count = 0;
        for (std::size_t j = i + 1; j < end; ++j) {
            int v = Sextet(wire[j]);
            if (v < 0) return std::string(wire);
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            if (count >= 16) {
                count -= 16;
                units += static_cast<char16_t>((bits >> count) & 0xFFFF);
            }
        }
        out += ToUtf8(units);
        i = end;
    }
    return out;
}

}  // namespace tarnwick
