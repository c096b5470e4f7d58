#include "store/FolderSyncState.h"

#include "store/FolderSlot.h"
#include "store/MailFolder.h"
#include "store/Sqlite.h"

namespace tarnwick {

void FolderSyncState::Keep(SqliteConnection& connection, const MailFolder& folder, const std::optional<FolderSyncState>& state) {
    if (!state) {
        connection
            .Prepare("DELETE FROM folder_modseq_v1 WHERE folder IN (SELECT id FROM imap_folders WHERE account=$a "
                     "AND path=$p)")
            .Bind("$a", folder.Account)
            .Bind("$p", folder.Path)
            .Run();
        return;
    }
    connection
        .Prepare("INSERT OR REPLACE INTO folder_modseq_v1(folder,slot,validity,modseq,uid_next,messages,last_uid)\r\n"
                 "SELECT id,$slot,$v,$m,$n,$e,$l FROM imap_folders WHERE account=$a AND path=$p")
        .Bind("$a", folder.Account)
        .Bind("$p", folder.Path)
        .Bind("$slot", SlotNumber(folder.View))
        .Bind("$v", static_cast<std::int64_t>(state->Validity))
        .Bind("$m", static_cast<std::int64_t>(state->Modseq))
        .Bind("$n", static_cast<std::int64_t>(state->UidNext))
        .Bind("$e", static_cast<std::int64_t>(state->Exists))
        .Bind("$l", static_cast<std::int64_t>(state->LastUid))
        .Run();
}

}  // namespace tarnwick
