#pragma once
// Which cards of different address books describe one person. Cards are linked by strong evidence (the same
// personal e-mail address, the same full telephone number), every candidate group is checked against names
// and birthdays, the user's pair decisions settle what the evidence leaves open, and every person gets a
// stable name-based identifier. Pure and deterministic: the same cards and decisions give the same groups and
// identifiers on every device.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Guid.h"
#include "contacts/ContactCard.h"

namespace tarnwick {

// One card with its origin.
struct ContactSource {
    std::string Book;  // equal for two cards of one book
    std::string Id;    // the card within its book; blank when it has no stable identifier
    ContactCard Card;

    // Identity of "source", Book and Id; none when Id is blank.
    std::optional<Guid> SourceId() const;
    std::string ToString() const;
    bool operator==(const ContactSource& other) const {
        return Book == other.Book && Id == other.Id && Card == other.Card;
    }
};

// One entry of the grouped list.
class ContactGroup {
public:
    // A person group's members; for a single card, the candidate group it was proposed with, or itself.
    std::vector<std::size_t> Candidates;
    // The single card, or a person group's first member.
    std::size_t Position = 0;
    bool Grouped = false;
    // The pair keys of the candidate group's pairs, for storing the user's decision.
    std::vector<std::string> PairKeys;
    // Source identifiers of the members that have one occurring only once among all sources.
    std::map<std::size_t, Guid> SourceIds;
    // None when SourceIds is empty (the store then takes the identifier of the person's stored anchor).
    std::optional<Guid> PersonId;

    // Candidates for a person group, else only Position.
    std::vector<std::size_t> Members() const;
};

class ContactGrouping {
public:
    // Pair decisions: pair key to 1 (the same person) or -1 (not the same person).
    using Decisions = std::map<std::string, int>;  // as the store reads its preferences

    static std::vector<ContactGroup> Project(const std::vector<ContactSource>& sources, const Decisions& decisions);
    // A name-based (version 8) identifier: SHA-256 of the texts as a compact, strictly escaped JSON array.
    static Guid Identity(const std::vector<std::string>& texts);
    static Guid PersonId(const Guid& anchor);
    // "contact.pair." and 64 upper-case hexadecimal digits, the same whichever order the sources come in
    // when their books differ.
    static std::string Preference(const ContactSource& first, const ContactSource& second);
    static std::string Name(const ContactCard& card);
    static bool ValidDigest(std::string_view text);
    // The address of a value that reads as one mailbox (a name and angle brackets allowed), or none.
    static std::optional<std::string> MailAddress(std::string_view value);
    // The same through the address parser alone: what MailAddress's shortcut for plain addresses must agree with.
    static std::optional<std::string> ParsedAddress(std::string_view value);
    // "email/" and "tel/" keys of the card's fields, in field order.
    static std::vector<std::string> Evidence(const ContactCard& card);
    // The compact JSON array whose bytes the identifiers hash.
    static std::string HashedJson(const std::vector<std::string>& texts);
};

}  // namespace tarnwick
