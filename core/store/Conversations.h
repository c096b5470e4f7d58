#pragma once
// Conversations: which messages of a folder slot belong together, from Gmail's thread ids
// ("gmail_threads") and the reply root kept beside each message ("reply_roots"); an account groups only
// while its preference "mail.<account>.conversations" is 1. The whole slot's list reads the heads the
// conversation index keeps (ConversationIndex); the unread and starred tabs and searches group the rows
// they keep in one query at read time. POP3 roots are derived here from
// the cached raw messages. Pages are cut by the cursor head's (stamp, id) values like the flat lists, and
// the search text reaches the query only through the connection's text functions. Failures are
// SqliteException.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "accounts/Profile.h"
#include "store/Header.h"
#include "store/ListCursor.h"
#include "store/MailSearch.h"
#include "store/StoreJob.h"

namespace tarnwick {

// Kept: the slot's list reads the heads the conversation index keeps (ConversationIndex); Query: the
// grouping query works every page out from the rows, as tabs and searches always do.
enum class ConversationGrouping { Kept, Query };

// Where a search's conversation page changes its way: the text index's candidates are read by id up to
// Few, put once in a table of the connection up to Shared (beyond, building it costs more than the match
// function spends on the rows it spares), and a term named in more rows is first looked for in the next
// LookRows rows of the list alone. Tests set them low; nothing else changes them.
struct ConversationSearchLimits {
    std::size_t Few = MailSearch::kFewCandidates;
    std::size_t Shared = 20000;
    int LookRows = 1000;
};

class Conversations : private StoreJob {
public:
    using SearchLimits = ConversationSearchLimits;
    static inline SearchLimits Limits{};

    // accounts: the store's account list, whose entries the rows carry (owned by the caller).
    Conversations(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    static std::string ConversationSetting(int account);
    bool GroupsConversations(int account) const;
    // The conversation root of a message from its first References id, else (none or blank) its
    // In-Reply-To id, without blanks and angle brackets; the empty text when neither is given.
    static std::string ReplyRoot(std::optional<std::string_view> references,
                                 std::optional<std::string_view> inReplyTo);
    // Keys of the slot's messages of the account that have no root yet, while the account groups (only
    // then are roots read); none while it does not.
    std::unordered_set<std::string> MissingRoots(int account, FolderSlot folder) const;
    // Derives the roots of a POP3 account's cached raw messages that have none yet.
    void IndexPopReplies(int account) const;
    // One row per conversation (50 at most) after the cursor head, the expanded conversation's rows
    // right after its head, Gmail INBOX threads folded under their head for archiving.
    std::vector<Header> ConversationPage(int account, std::string_view text, ListCursor cursor, FolderSlot folder,
                                         ListTab tab, int expanded,
                                         ConversationGrouping grouping = ConversationGrouping::Kept) const;
    // The statement ConversationPage runs, with or without the text filter (for query plans).
    static std::string ConversationSql(bool text);
    // The same narrowed to the text index's candidates, given as a JSON array in $ids.
    static std::string ConversationSql(bool text, bool narrowed);
    // The statement of a tab's or a search's page read along the list order (for query plans); shared:
    // the candidates are in the connection's temporary table instead of $ids; window: only the slot's
    // next rows after the cursor are read.
    static std::string TabPageSql(ListTab tab, bool text, MailSearch::Narrowing narrowing, bool shared = false,
                                  bool window = false);

private:
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
