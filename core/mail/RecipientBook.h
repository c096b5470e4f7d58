#pragma once
// The addresses the composer's recipient fields suggest: every usable e-mail address of the window's
// contact rows (a bare, valid address; nothing with a name around it, control characters or no "@"),
// and the ranking of those that match what is being typed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/ContactCard.h"
#include "contacts/Person.h"

namespace tarnwick {

// One address of a contact offered as a suggestion.
struct Recipient {
    std::string Name;
    // One e-mail address of the contact, exactly as parsed.
    std::string Address;
    bool Star = false;
    // The contact belongs to the address book of the account the draft is sent from.
    bool SameAccount = false;
    // Display name, full name and organisation, joined by blanks.
    std::string Search;
    std::optional<ContactCard> Card;
    bool operator==(const Recipient&) const = default;
};

// One usable address of a contact row: the row's index and the address.
struct UsableAddress {
    std::size_t Person = 0;
    std::string Address;
    bool operator==(const UsableAddress&) const = default;
};

// Every usable address of persons, in their order (the costly part of the book: each address is parsed).
std::vector<UsableAddress> UsableAddresses(const std::vector<Person>& persons);
// The book for a draft sent from account, from the rows and their usable addresses.
std::vector<Recipient> RecipientBook(const std::vector<Person>& persons, const std::vector<UsableAddress>& addresses,
                                     int account);
inline std::vector<Recipient> RecipientBook(const std::vector<Person>& persons, int account) {
    return RecipientBook(persons, UsableAddresses(persons), account);
}

// The suggestions for query under the language's culture ("fr-CH", ...): neither the query itself nor an
// excluded address (both ignoring letter case), the address or the search words containing the query
// (ignoring case and accents); those whose address or name begins with it first, then favourites, then
// the sending account's, then by name; each address once, at most five.
std::vector<Recipient> RankSuggestions(const std::vector<Recipient>& book, std::string_view query,
                                       const std::vector<std::string>& excluded, std::string_view language);

}  // namespace tarnwick
