#pragma once
// Flat message lists and search: one page of a folder slot's messages, newest first, from one
// keyset-paged query ("messages" by its "inbox" index). Pages are cut by the cursor's (stamp, id) values,
// so a page boundary holds when its row has gone meanwhile; rows of an account index the list does not
// have (left by a removed account) are never listed. The search text goes to the query only through the
// connection's text functions (SearchFunctions), never into the SQL; the text index (MailTextIndex)
// narrows the rows those functions are asked about. Failures are SqliteException.
#include <string>
#include <string_view>
#include <vector>

#include "accounts/Profile.h"
#include "store/Header.h"
#include "store/ListCursor.h"
#include "store/SearchFunctions.h"
#include "store/StoreJob.h"

namespace tarnwick {

class MailSearch : private StoreJob {
public:
    static constexpr int kPageSize = 50;

    // accounts: the store's account list, whose entries the rows carry (owned by the caller).
    MailSearch(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    // The text functions of one query on this connection (see SearchFunctions).
    static SearchFunctions RegisterSearch(SqliteConnection& connection, std::string_view text);
    // One page of at most 50 rows, newest first. account -1 is every account; tab 0 all, 1 unread,
    // 2 starred; sender filter: text within "name address", letter case ignored; days >= 1 keeps mail of
    // the last days only.
    std::vector<Header> Search(int account, std::string_view text, ListCursor cursor, FolderSlot folder, ListTab tab,
                               std::string_view sender, bool attachmentsOnly, int days) const;
    // How the text index narrowed a search: not at all (no text, or one the index cannot serve), to few
    // candidates (read by id, then sorted) or to many (checked while the list order is walked).
    enum class Narrowing { None, Few, Many };
    static constexpr std::size_t kFewCandidates = 300;
    // The statement Search runs, with or without the text filter (for query plans); narrowed, it takes
    // the candidates as a JSON array in $ids.
    static std::string SearchSql(bool text);
    static std::string SearchSql(bool text, Narrowing narrowing);

private:
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
