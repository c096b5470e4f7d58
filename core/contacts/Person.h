#pragma once
// One row of the window's contact list: a local contact of this device, the user's own row, or a card of
// an account's address book. Lists, the contact search and the composer's suggestions read these rows.
#include <optional>
#include <string>

#include "contacts/ContactCard.h"

namespace tarnwick {

struct Person {
    // What the row shows; the list's sort key.
    std::string Name;
    // The row's second line (an address, a telephone number or an organisation).
    std::string Address;
    bool Star = false;
    // The account whose address book holds the card; none for a contact of this device.
    std::optional<int> Account;
    std::optional<ContactCard> Card;
    // The id of a contact of this device ("me" for the user's own row).
    std::optional<std::string> LocalId;

    // The card, or a card holding only the name ("FN") and the address ("EMAIL").
    ContactCard Data() const {
        if (Card) return *Card;
        return ContactCard(ContactFields{{"FN", Name}, {"EMAIL", Address}});
    }
    bool operator==(const Person&) const = default;
};

}  // namespace tarnwick
