#pragma once
// Turning result rows of the message list queries into list rows (shared by search and conversations).
#include <optional>
#include <vector>

#include "store/Header.h"
#include "store/Sqlite.h"

namespace tarnwick {

// Column positions of a list query: account, id, sender, subject, unread, star, remote, stamp, address,
// reply, mid and attached come first in this order; body, recipients and cc wherever the query has them.
struct ListColumns {
    int Body = 12;
    int Recipients = 13;
    int Cc = 14;
};

// The row for the current result, or none when its account index is not in the account list (rows of a
// removed account stay behind until they are cleaned up; they are not shown).
std::optional<Header> ListRow(const SqliteStatement& row, const std::vector<Profile>& accounts, FolderSlot folder,
                              ListColumns columns = {});

}  // namespace tarnwick
