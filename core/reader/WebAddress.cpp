#include "reader/WebAddress.h"

#include <idn2.h>

#include "text/Case.h"

namespace tarnwick {
namespace {

bool SchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool SchemeChar(char c) { return SchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> AsciiHost(std::string_view host) {
    bool ascii = true;
    for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return AsciiLower(host);
    char* out = nullptr;
    const std::string input(host);
    const int rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        idn2_free(out);
        return std::nullopt;
    }
    std::string result = AsciiLower(out);
    idn2_free(out);
    return result;
}

void Escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<WebAddress> WebAddress::Parse(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || !SchemeStart(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i)
        if (!SchemeChar(text[i])) return std::nullopt;
    WebAddress address;
    address.Scheme = AsciiLower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!address.Web()) {
        if (rest.empty()) return std::nullopt;
        address.Path = rest;
        return address;
    }
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t authorityEnd = rest.find_first_of("/?#\\");
    std::string_view authority = rest.substr(0, authorityEnd);
    for (char c : authority)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '\x7F') return std::nullopt;
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (rest.starts_with('\\')) return std::nullopt;  // browsers read it as "/", we refuse it instead
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        address.UserInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority[0] != ':') return std::nullopt;
    } else {
        const std::size_t portColon = authority.rfind(':');
        host = authority.substr(0, portColon);
        authority = portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon);
    }
    if (authority.starts_with(':')) {
        const std::string_view digits = authority.substr(1);
        if (!digits.empty()) {
            if (digits.size() > 5) return std::nullopt;
            unsigned port = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return std::nullopt;
                port = port * 10 + unsigned(c - '0');
            }
            if (port > 65535) return std::nullopt;
            address.ExplicitPort = static_cast<std::uint16_t>(port);
        }
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (c == '%' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '^' || c == '|' || c == '`' ||
            c == '{' || c == '}')
            return std::nullopt;
    std::optional<std::string> ascii = AsciiHost(host);
    if (!ascii || ascii->empty()) return std::nullopt;
    address.Host = std::move(*ascii);
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        address.Fragment = rest.substr(hash);
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        address.Query = rest.substr(question);
        rest = rest.substr(0, question);
    }
    address.Path = rest.empty() ? "/" : std::string(rest);
    return address;
}

std::uint16_t WebAddress::Port() const {
    if (ExplicitPort) return *ExplicitPort;
    if (Scheme == "https") return 443;
    if (Scheme == "http") return 80;
    return 0;
}

std::string WebAddress::Normalized() const {
    std::string out = Scheme + ":";
    if (!Web()) {
        Escaped(out, Path);
        return out;
    }
    out += "//";
    out += Host;
    const std::uint16_t standard = Scheme == "https" ? 443 : 80;
    if (ExplicitPort && *ExplicitPort != standard) out += ":" + std::to_string(*ExplicitPort);
    Escaped(out, Path);
    Escaped(out, Query);
    return out;
}

}  // namespace tarnwick
