#pragma once
// Finds, among the cards added so far, those that describe the same person as a new card: by e-mail
// address, telephone number, UID or display name, each confirmed by a compatibility rule so that two people
// who share an office number or a generic address are not joined. Used for duplicates in a book, for skipping
// cards that already exist on import, restore and move, and for pairing the contacts of two profiles.
// One task at a time; no locking.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/ContactCard.h"

namespace tarnwick {

class ContactIndex {
public:
    ContactIndex() = default;

    void Add(const ContactCard& card);
    // Positions of added cards that share a key with the card and are compatible under it; each once, keys in
    // Keys order, positions in insertion order.
    std::vector<std::size_t> Matches(const ContactCard& card) const;
    // Adds the card only when nothing matches it.
    bool TryAdd(const ContactCard& card);
    const std::vector<ContactCard>& Cards() const noexcept { return cards_; }

    // "email:" and "tel:" keys of the fields, "uid:" of the text, and "name:" when there is neither e-mail
    // nor telephone.
    static std::vector<std::string> Keys(const ContactCard& card);
    // The comparison name: the full name, else FN, else the organisation; white space collapsed, upper-case.
    static std::string Name(const ContactCard& card);
    // Telephone numbers without blanks and separators, "00" made "+".
    static std::string Phone(std::string_view value);
    static bool Compatible(const ContactCard& existing, const ContactCard& candidate, std::string_view key);

private:
    std::map<std::string, std::vector<std::size_t>, std::less<>> keys_;  // by folded key
    std::vector<ContactCard> cards_;
};

}  // namespace tarnwick
