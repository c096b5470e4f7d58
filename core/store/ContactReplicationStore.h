#pragma once
// Followed pairs of cards ("contact_replication_v1"): a card in one account's book and its copy in
// another's, with the entity tags of both at the last copy, so the contacts page notices a change of
// the source and carries it over. Pairs belong to a sync space. A pair is stored only between two
// accounts with their address-book service on, and a card takes part in one pair at most, on either
// side. Switching a service off or changing an account's address or incoming server ends its pairs by
// trigger; deleting the account ends them by cascade.
//
// Failures: ArgumentException for a pair with an empty field; SqliteException.
#include <optional>
#include <string_view>
#include <vector>

#include "contacts/ContactReplication.h"
#include "store/StoreJob.h"

namespace tarnwick {

class ContactReplicationStore : private StoreJob {
public:
    explicit ContactReplicationStore(const ConnectionDescription& connection) : StoreJob(connection) {}

    // The pairs of the space, of one source account or all; the engine's order.
    std::vector<ContactReplication> Replications(std::string_view space, std::optional<int> source) const;
    // Whether the pair was stored; refused pairs (a service off, one account, a card already paired)
    // give false.
    bool FollowContact(const ContactReplication& pair) const;
    void StopFollowing(std::string_view id) const;
    // The pair's new tags after a copy; a pair stopped meanwhile stays stopped.
    void AdvanceReplication(const ContactReplication& pair) const;
};

}  // namespace tarnwick
