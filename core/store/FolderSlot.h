#pragma once
// Folder slots: the system folders have fixed slots shared by all accounts; a user folder's slot is
// User plus its imap_folders row id. The numbers are the ones the store keeps in its rows.
#include <cstdint>

namespace tarnwick {

enum class FolderSlot : std::int32_t {
    Inbox = 0,  // POP3 accounts keep all their mail here
    Sent = 1,
    Drafts = 2,
    Archive = 3,
    Trash = 4,
    Junk = 5,
    Templates = 6,
    User = 100,
};

// The number a slot is stored as.
constexpr std::int32_t SlotNumber(FolderSlot slot) { return static_cast<std::int32_t>(slot); }
// The slot of the user folder with this imap_folders row id.
constexpr FolderSlot UserSlot(std::int64_t id) { return static_cast<FolderSlot>(SlotNumber(FolderSlot::User) + id); }

}  // namespace tarnwick
