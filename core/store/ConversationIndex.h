#pragma once
// The kept conversation grouping: each message's conversation key, worked out once when the row is
// written ("conversation_members_v1": key, slot, account, stamp, unread, whether a reply root is stored),
// and one row per (folder slot, account, conversation) with its head, the head's stamp, its size and its
// unread count ("conversation_heads_v1"). Triggers on "messages", "reply_roots", "gmail_threads" and the
// grouping preferences keep both in step, so every writer (merges, moves, flag changes, deletes, the body
// and recipient fills, a test's own SQL) leaves them right without knowing of them. The key is the one the
// grouping query works out: the Gmail thread, else the reply root or the message's own Message-ID, else
// the message alone; alone too while the account does not group. Failures are SqliteException.
#include <string>

#include "store/Sqlite.h"

namespace tarnwick {

class ConversationIndex {
public:
    ConversationIndex() = delete;

    // The tables, their indexes and triggers; a database that had none gets every stored message keyed.
    static void Install(SqliteConnection& connection);
    // The first-page-or-later statement over the kept heads, for one account ($account) or all of them.
    // Binds $folder, $account (one account only), $last, $stamp, $before and $expanded; the columns are
    // those of the grouping query (list row, body at 12, head 13, size 14, unread 15, recipients 16, cc 17,
    // Gmail thread 18).
    static std::string PageSql(bool oneAccount);
};

}  // namespace tarnwick
