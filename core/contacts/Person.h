#pragma once
// One row of the window's contact list: a local contact of this device, the user's own row, or a card of
// an account's address book. Lists, the contact search and the composer's suggestions read these rows.
//
// Also the page's rules over rows that need no widgets: the search (full case folding of both sides;
// the ":type" keys hold vCard parameters, not what the user typed, so they are never searched), the
// filter tabs, the identity of a row across reloads, the culture's order and the remembered selection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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
    // Whether the name, the address or a card field contains the query, ignoring case; an empty query
    // matches every row. Searching many rows for one query goes through PersonSearch.
    bool Matches(std::string_view query) const;
    // The row's book: its account, or -1 for this device.
    int Source() const { return Account.value_or(-1); }
    bool operator==(const Person&) const = default;
};

// One query folded once and tried on many rows.
class PersonSearch {
public:
    explicit PersonSearch(std::string_view query);
    bool Matches(const Person& person) const;

private:
    bool In(std::string_view text) const;
    std::string folded_;
};

// The identity of a row across redraws and reloads: (card URL, account) for a book's card (an empty URL
// without a card), (local id, -1) for a contact of this device.
using PersonKey = std::pair<std::optional<std::string>, int>;
PersonKey ContactKey(const Person& person);

enum class ContactFilter : int { All = 0, Business = 1, Personal = 2, Favorites = 3 };

// Business: an organisation, or a WORK type on a telephone, address or e-mail. Personal: a HOME type,
// or no sign of work at all (so a row without card is personal).
bool MatchesContactFilter(const Person& person, ContactFilter filter);

// The indexes of rows in name order under the language's collation, letter case ignored; rows with equal
// names keep their order, and inverted reverses the whole order.
std::vector<std::size_t> OrderPeople(const std::vector<const Person*>& rows, std::string_view language, bool inverted);

// The colour variant (0 to 4) of a list row's circle from a hash of its name. Taken unsigned: the
// absolute value of the smallest integer is not an integer.
int AvatarVariant(std::string_view name);
int AvatarVariantOfHash(std::int32_t hash);

// The remembered selected row: its key when it has a text part, else the row itself, so that a reload
// that rebuilt every row object still finds it.
class PersonSelection {
public:
    // The index of the remembered row in people, or -1.
    int Get(const std::vector<Person>& people) const;
    // Remembers the row at index (nothing for an index out of range).
    void Set(const std::vector<Person>& people, int index);

private:
    std::variant<std::monostate, PersonKey, Person> memory_;
};

}  // namespace tarnwick
