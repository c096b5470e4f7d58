#pragma once
// One mail server of an account: host, port, how TLS starts, and the login.
#include <cstdint>
#include <string>

#include "base/Hash.h"

namespace tarnwick {

struct Endpoint {
    std::string Host;
    std::int32_t Port = 0;
    // true: a plain connection upgraded with STARTTLS, which is then required; false: TLS from the start.
    bool StartTls = false;
    std::string Login;

    // Throws ArgumentException "Vérifiez le serveur, le port et l’identifiant." when a field is unusable.
    void Validate() const;
    std::string ToString() const;
    bool operator==(const Endpoint&) const = default;
};

// True for a DNS host name, an IPv4 address or an IPv6 address (optionally in brackets).
bool IsValidHostName(std::string_view host);
// True for a DNS host name only: address literals and IP addresses are not names.
bool IsDnsHostName(std::string_view host);
// .NET-style text of a bool in record texts: "True" / "False".
inline const char* BoolText(bool value) { return value ? "True" : "False"; }

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Endpoint> {
    std::size_t operator()(const tarnwick::Endpoint& e) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, e.Host, e.Port, e.StartTls, e.Login);
        return seed;
    }
};
