#pragma once
// Where a server folder stood at the end of the last synchronisation that read it whole, on a server
// that keeps modification sequences (CONDSTORE): a later run that finds the same values opened an
// unchanged folder, and one that does not asks only for the flags changed since Modseq.
#include <cstdint>
#include <optional>

namespace tarnwick {

class SqliteConnection;
struct MailFolder;

struct FolderSyncState {
    std::uint32_t Validity = 0;
    std::uint64_t Modseq = 0;  // HIGHESTMODSEQ as the folder was opened
    std::uint32_t UidNext = 0;
    std::uint32_t Exists = 0;
    std::uint32_t LastUid = 0;  // the highest UID of the folder's undeleted messages, 0 for none

    bool operator==(const FolderSyncState&) const = default;

    // Keeps the state (none: forgets the kept one) for the folder's row, when it has one, on the
    // caller's connection: inside a merge's transaction it commits with the rows it describes.
    static void Keep(SqliteConnection& connection, const MailFolder& folder, const std::optional<FolderSyncState>& state);
};

}  // namespace tarnwick
