#include "contacts/BookAdditions.h"

#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

// scheme://authority/path?query with scheme and host lower-cased, the default port and the fragment dropped.
std::string Canonical(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::string(address);
    address = address.substr(0, address.find('#'));
    const std::string name = ContactText::LowerInvariant(address.substr(0, scheme));
    std::string_view rest = address.substr(scheme + 3);
    const std::size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    std::string path(slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
    if (path.empty() || path.front() == '?') path.insert(0, "/");
    std::string user;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        user = std::string(authority.substr(0, at + 1));
        authority.remove_prefix(at + 1);
    }
    std::string host = ContactText::LowerInvariant(authority);
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        const std::string port = host.substr(colon + 1);
        if (port.empty() || (name == "http" && port == "80") || (name == "https" && port == "443")) host.erase(colon);
    }
    return name + "://" + user + host + path;
}

}  // namespace

bool SameAddress(std::string_view a, std::string_view b) { return a == b || Canonical(a) == Canonical(b); }

bool BookAdditions::operator==(const BookAdditions& other) const {
    return Id == other.Id && Space == other.Space && Source == other.Source && Target == other.Target &&
           SameAddress(From, other.From) && SameAddress(To, other.To);
}

std::string BookAdditions::ToString() const {
    return "BookAdditions { Id = " + Id + ", Space = " + Space + ", Source = " + std::to_string(Source) +
           ", Target = " + std::to_string(Target) + ", From = " + From + ", To = " + To + " }";
}

}  // namespace tarnwick
