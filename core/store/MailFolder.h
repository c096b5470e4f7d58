#pragma once
// One mail folder of one account, as the folder tree, the message lists and the transport see it, with
// the rules they share: slot numbers, Gmail's system folders and folder moves.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Hash.h"
#include "store/FolderSlot.h"

namespace tarnwick {

struct MailFolder {
    std::int32_t Account = 0;
    std::string Path;  // full server path, "INBOX" for the inbox
    FolderSlot View = FolderSlot::Inbox;
    std::int32_t Total = 0;
    std::int32_t Unread = 0;
    char16_t Delimiter = u'\0';  // the server's hierarchy delimiter; NUL when it has none
    // Distinct Gmail threads, when the folder holds cached mail and every message has a thread id.
    std::optional<std::int32_t> Conversations;

    // The first path segment is one of Gmail's system roots ("[Gmail]", "[Google Mail]", ...).
    bool GoogleSystem() const;
    std::string Leaf() const;
    bool IsBelow(const MailFolder& other) const;
    // Whether this user folder may move under target (an empty target Path is the top level).
    bool CanMoveTo(const MailFolder& target, bool googleAccount) const;
    // A folder is (Account, Path): the slot, delimiter and counters describe it at one moment. Maps and
    // sets of folders use these; operator== compares every field, counters included.
    bool SameFolder(const MailFolder& other) const { return Account == other.Account && Path == other.Path; }
    struct IdentityHash {
        std::size_t operator()(const MailFolder& f) const noexcept;
    };
    struct SameIdentity {
        bool operator()(const MailFolder& a, const MailFolder& b) const noexcept { return a.SameFolder(b); }
    };

    std::string ToString() const;
    bool operator==(const MailFolder&) const = default;
};

// The user's colour and pin for one folder slot.
struct FolderStyle {
    std::optional<std::string> Color;  // "#2563EB" and the like; none for no colour
    bool Pinned = false;

    std::string ToString() const;
    bool operator==(const FolderStyle&) const = default;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::FolderStyle> {
    std::size_t operator()(const tarnwick::FolderStyle& s) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, s.Color, s.Pinned);
        return seed;
    }
};
