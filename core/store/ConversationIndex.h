#pragma once
// The kept conversation grouping: each message's conversation key, worked out once when the row is
// written ("conversation_members_v1": key, slot, account, stamp, unread, whether a reply root is stored),
// and one row per (folder slot, account, conversation) with its head, the head's stamp, its size and its
// unread count ("conversation_heads_v1"). New rows join through WriteMembers, which the one writer of new
// message rows (MessageCache) calls; triggers on "messages", "reply_roots", "gmail_threads" and the
// grouping preferences keep both in step for every later write (moves, flag changes, deletes, roots and
// threads given later, a changed preference, a test's own SQL), whoever makes it. The key is the one the
// grouping query works out: the Gmail thread, else the reply root or the message's own Message-ID, else
// the message alone. Only accounts that group keep members and heads: the page of one that does not reads
// its messages along their own page index, each message alone. Failures are SqliteException.
#include <cstdint>
#include <string>
#include <vector>

#include "store/Sqlite.h"

namespace tarnwick {

class ConversationIndex {
public:
    ConversationIndex() = delete;

    // The tables, their indexes and triggers; a database that had none gets every stored message keyed.
    static void Install(SqliteConnection& connection);
    // Keys newly inserted messages of one account into their conversations, once their roots and Gmail
    // threads are written (the one writer of new message rows calls it in the transaction that inserts
    // them); nothing while the account does not group.
    static void WriteMembers(SqliteConnection& connection, int account, const std::vector<std::int64_t>& ids);
    // The first-page-or-later statement over the kept heads, for one account (account, bound as
    // $account) or all of the list's accounts (-1); groups tells which accounts group (by index). Binds
    // $folder, $account (one account only), $last (one account only), $stamp, $before and $expanded;
    // the columns are
    // those of the grouping query (list row, body at 12, head 13, size 14, unread 15, recipients 16, cc 17,
    // Gmail thread 18).
    static std::string PageSql(const std::vector<bool>& groups, int account);
};

}  // namespace tarnwick
