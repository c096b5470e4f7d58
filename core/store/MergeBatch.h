#pragma once
// One batch of server state for one folder, applied by AccountCache::Merge in one transaction. Every
// member may be empty; empty members are skipped.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <optional>

#include "store/FilePart.h"
#include "store/FolderSyncState.h"
#include "store/MessageInfo.h"

namespace tarnwick {

struct MergeBatch {
    std::vector<CachedMail> Added;
    // Key → (unread, starred).
    std::map<std::string, std::pair<bool, bool>> Flags;
    // Flags holds only messages the server says changed since the kept state (few of them already in
    // line): each is written by key, however many, rather than walked beside the folder's stored flags
    // (a walk's cost follows the folder's size, not the changes).
    bool FlagsChanged = false;
    std::vector<std::string> Removed;
    // Key → Gmail thread id.
    std::map<std::string, std::uint64_t> Threads;
    // Key → conversation root (a Message-ID without angle brackets, or empty).
    std::map<std::string, std::string> Roots;
    // Key → (To text, Cc text).
    std::map<std::string, std::pair<std::string, std::string>> Recipients;
    // Key → attachment names and types, in the message's order.
    std::map<std::string, std::vector<FilePart>> Attachments;
    // Key → Gmail message id (0 means unknown).
    std::map<std::string, std::uint64_t> GmailIds;
    // With WritesSyncState, the folder's kept modification state once the batch is in (none: the kept
    // one is forgotten), written in the batch's own transaction: a commit of its own cost a full disk
    // sync per folder. Without it the kept state stays as it is.
    bool WritesSyncState = false;
    std::optional<FolderSyncState> SyncState;
};

}  // namespace tarnwick
