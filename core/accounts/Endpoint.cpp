#include "accounts/Endpoint.h"

#include <arpa/inet.h>

#include "base/Errors.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

bool IsDnsName(std::string_view host) {
    if (host.empty()) return false;
    if (host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 255) return false;
    std::size_t start = 0;
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos) dot = host.size();
        std::string_view label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 63) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            auto u = static_cast<unsigned char>(c);
            // Letters, digits, hyphen and underscore; non-ASCII bytes are international names.
            if (!(std::isalnum(u) || c == '-' || c == '_' || u >= 0x80)) return false;
        }
        start = dot + 1;
        if (dot == host.size()) break;
    }
    return true;
}

}  // namespace

bool IsValidHostName(std::string_view host) {
    if (host.empty() || HasControlCharacter(host) || !IsValidUtf8(host)) return false;
    std::string text(host);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
    return host.front() != '[' && IsDnsName(host);
}

bool IsDnsHostName(std::string_view host) {
    if (host.empty() || HasControlCharacter(host) || !IsValidUtf8(host) || !IsDnsName(host)) return false;
    std::string text(host);
    in_addr v4{};
    return inet_pton(AF_INET, text.c_str(), &v4) != 1;
}

void Endpoint::Validate() const {
    auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; };
    if (!IsValidHostName(Host) || Port < 1 || Port > 65535 || blank(Login) || HasControlCharacter(Login))
        throw ArgumentException("Vérifiez le serveur, le port et l’identifiant.");
}

std::string Endpoint::ToString() const {
    return "Endpoint { Host = " + Host + ", Port = " + std::to_string(Port) + ", StartTls = " + BoolText(StartTls) +
           ", Login = " + Login + " }";
}

}  // namespace tarnwick
