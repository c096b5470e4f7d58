#pragma once
// One account: its address (its identity in the store), protocol, servers, label and colour.
#include <string>

#include "accounts/Endpoint.h"

namespace tarnwick {

struct Profile {
    std::string Address;
    bool Pop = false;
    Endpoint Incoming;
    Endpoint Outgoing;
    std::string Label;
    std::string Color;

    // Throws ArgumentException "Adresse e-mail" unless Address is exactly one bare mailbox,
    // then validates both servers.
    void Validate() const;
    std::string ToString() const;
    bool operator==(const Profile&) const = default;
};

// True when text parses as exactly one mailbox whose address is the whole text; with asciiForm the
// address may also be written with its domain in ASCII ("xn--..."), which the parser reads as Unicode.
bool IsBareMailAddress(std::string_view text, bool asciiForm = false);

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Profile> {
    std::size_t operator()(const tarnwick::Profile& p) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, p.Address, p.Pop, p.Incoming, p.Outgoing, p.Label, p.Color);
        return seed;
    }
};
