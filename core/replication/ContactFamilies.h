#pragma once
// A contact record ([card JSON, favourite mark]) seen as families of fields, the unit in which two
// versions of one card are compared, merged and chosen from: N (with FN), ADR, ORG, TEL, URL, BDAY,
// IMPP, NOTE, ROLE, EMAIL, TITLE, NICKNAME and whatever else a card holds, each by the property name
// its field keys start with.
//
// Failures: a record value that is not an array of texts is the vault JSON reader's JsonException (or
// InvalidDataException for null); a card text that is not card JSON is DavJson's FormatException.
// ResolveContact with a selection that does not name exactly the differing families, or for two
// values that differ in a single family, is InvalidOperationException.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/CloudSettings.h"
#include "contacts/ContactCard.h"
#include "contacts/DeletedContact.h"
#include "text/Ordinal.h"

namespace tarnwick {

// Field family to keep-local (true) or take the vault's fields (false).
using FamilySelection = std::map<std::string, bool, OrdinalLess>;

class ContactFamilies {
public:
    ContactFamilies() = delete;

    // The text before the first "#", ":" or "."; "FN" belongs to "N".
    static std::string Family(std::string_view fieldKey);
    // The card of a parsed contact record: its first element read as card JSON.
    static ContactCard ContactRow(const TextList& record);
    // Whether a family may be chosen field by field.
    static bool Choosable(std::string_view family);
    // Per differing family (first-seen order over a's keys, then b's), the family's fields of each
    // side; empty when a differing family cannot be chosen, so the two can only be taken whole.
    static std::vector<ContactDifference> ContactDifferences(std::string_view a, std::string_view b);
    // The local record with the vault's fields of each family selected false; the local card's
    // address, tag, original text and mark stay.
    static std::string ResolveContact(std::string_view local, std::string_view remote,
                                      const FamilySelection& selection);
};

}  // namespace tarnwick
