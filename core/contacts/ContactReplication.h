#pragma once
// One followed pair of cards in two address books of different accounts: the source's public details are
// kept equal in the target. The DAV client writes and verifies the copies; the store keeps the pairs.
#include <optional>
#include <string>

#include "contacts/ContactCard.h"

namespace tarnwick {

struct ContactReplication {
    std::string Id;     // 32 lower-case hexadecimal digits
    std::string Space;  // the replication space (not blank)
    int Source = 0;     // source account index
    std::string SourceUrl;
    std::string SourceUid;
    std::string SourceTag;  // the source's entity tag when last copied
    int Target = 0;         // target account index, never the source
    std::string TargetUrl;
    std::string TargetUid;
    std::string TargetTag;  // the target's entity tag when last written

    // The card's UID when it can take part: kept text, an address, and a strong entity tag.
    static std::optional<std::string> Uid(const ContactCard& card);
    // The value of the text's one UID line.
    static std::optional<std::string> CardUid(const ContactCard& card);
    // A new pair when both cards can be followed and their public details are their own, equal fields.
    static std::optional<ContactReplication> Pair(std::string_view space, int source, const ContactCard& sourceCard,
                                                  int target, const ContactCard& targetCard);
    // The source's public details to write into the target; InvalidDataException when the cards no longer
    // fit the pair (the target was changed since the last write, another card, other fields).
    static ContactCard Project(const ContactReplication& pair, const ContactCard& sourceCard,
                               const ContactCard& targetCard);
    // The pair after a write read back: same identifier, the cards' current tags.
    static ContactReplication Advance(const ContactReplication& pair, const ContactCard& sourceCard,
                                      const ContactCard& targetCard);

    std::string ToString() const;
    bool operator==(const ContactReplication&) const = default;
};

// True for a strong HTTP entity tag: a quoted string without "W/", and not "*".
bool IsStrongEntityTag(std::string_view tag);

}  // namespace tarnwick
