#pragma once
// Stable identities of grouped persons ("person_links_v1"): each card source that belongs to a person
// named by another card links to that anchor source; a card that is its own anchor has no row. A
// person's id derives from its anchor alone, so it stays the same while cards join or leave the
// person, and survives the deletion of the anchor card (its link rows stay and keep it eligible).
// The user's decisions about pairs of cards (same person or not) are preferences that the grouping
// reads.
//
// Failures: FormatException for a stored source or anchor that is not 32 hexadecimal digits;
// InvalidOperationException for a decision on a group without pairs; SqliteException.
#include <vector>

#include "contacts/ContactGrouping.h"
#include "store/AccountCachePreferences.h"
#include "store/StoreJob.h"

namespace tarnwick {

class PersonLinks : private StoreJob {
public:
    PersonLinks(const ConnectionDescription& connection, const AccountCachePreferences& preferences)
        : StoreJob(connection), preferences_(preferences) {}

    // The groups of ContactGrouping::Project, each with a source id carrying the person id of its
    // anchor; links are written only where they change.
    std::vector<ContactGroup> GroupContacts(const std::vector<ContactSource>& sources) const;
    // Stores the user's decision for every pair of the group: the same person or not.
    void SetContactGrouping(const ContactGroup& group, bool samePerson) const;

private:
    const AccountCachePreferences& preferences_;
};

}  // namespace tarnwick
