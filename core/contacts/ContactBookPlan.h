#pragma once
// The preview of a book addition: which cards of the origin book will be added to the destination book (as
// new cards or as updates of the destination's card of the same person), and how many are left out because
// the match is not certain.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "contacts/ContactCard.h"
#include "contacts/ContactReplication.h"

namespace tarnwick {

struct BookContact {
    ContactCard Source;                      // the card of the origin book
    std::optional<ContactCard> Destination;  // the destination's card of this person; none for a new card
    ContactCard Details;                     // the source's public details

    // The same cards (address, tag and text) with the same details: the preview still holds.
    bool Matches(const BookContact& other) const;
    std::string ToString() const;
    bool operator==(const BookContact&) const = default;
};

struct ContactBookPlan {
    // Compared by identity.
    std::shared_ptr<const std::vector<BookContact>> Contacts = std::make_shared<const std::vector<BookContact>>();
    int Excluded = 0;  // origin cards not in the list

    // InvalidArgument for a negative or equal account or a blank space.
    static ContactBookPlan Preview(std::string_view space, int source, int target,
                                   const std::vector<ContactCard>& sourceCards,
                                   const std::vector<ContactCard>& targetCards,
                                   const std::vector<ContactReplication>& pairs);
    std::string ToString() const;
    bool operator==(const ContactBookPlan&) const = default;
};

}  // namespace tarnwick
