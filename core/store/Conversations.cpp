// Conversations: which messages belong together is decided in one query from Gmail's thread ids and
// the reply roots kept beside each message; POP3 roots are derived here from the cached raw messages.
#include "store/Conversations.h"

#include <gmime/gmime.h>
#include <sqlite3.h>

#include <limits>
#include <memory>
#include <unordered_map>

#include "accounts/GoogleMail.h"
#include "store/ConversationIndex.h"
#include "store/MailFolder.h"
#include "store/MailSearch.h"
#include "store/MailTextIndex.h"
#include "store/MessageRows.h"
#include "store/MimeSupport.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

template <typename T>
using Owned = GOwned<T>;

bool Blank(std::optional<std::string_view> text) { return !text || TrimBlanks(*text).empty(); }

// The first message id a References or In-Reply-To value lists.
std::optional<std::string> FirstId(GMimeObject* message, const char* header) {
    const char* value = g_mime_object_get_header(message, header);
    if (!value) return std::nullopt;
    GMimeReferences* ids = g_mime_references_parse(nullptr, value);
    if (!ids) return std::nullopt;
    std::optional<std::string> first;
    if (g_mime_references_length(ids) > 0) first = g_mime_references_get_message_id(ids, 0);
    g_mime_references_free(ids);
    return first;
}

// The root of a raw message from its header block; the empty text when it names none or does not parse.
std::string RootOf(std::span<const std::uint8_t> raw) {
    std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    std::size_t end = std::min(text.find("\r\n\r\n"), text.find("\n\n"));
    std::string block(text.substr(0, end == std::string_view::npos ? text.size() : end));
    block += "\r\n\r\n";
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(block.data(), block.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return {};
    auto references = FirstId(GMIME_OBJECT(message.get()), "References");
    auto inReplyTo = FirstId(GMIME_OBJECT(message.get()), "In-Reply-To");
    return Conversations::ReplyRoot(references ? std::optional<std::string_view>(*references) : std::nullopt,
                                    inReplyTo ? std::optional<std::string_view>(*inReplyTo) : std::nullopt);
}

// The candidates are read from the covering index by name: with a few accounts the planner may prefer
// folder_counts for its account order and then read every message row of the slot. The unary plus keeps
// the account bound off the index choice.
constexpr std::string_view kCandidates =
    "WITH candidates AS (\r\n"
    "    SELECT m.id,m.account,m.stamp,m.unread,g.thread_id IS NOT NULL AS gmail,\r\n"
    "        CASE WHEN p.value IS NOT 1 THEN 'single:'||m.id\r\n"
    "             WHEN g.thread_id IS NOT NULL THEN 'google:'||g.thread_id\r\n"
    "             ELSE coalesce('reply:'||coalesce(nullif(r.root,''),nullif(trim(m.mid,'<>'),'')), 'single:'||m.id)\r\n"
    "        END AS thread\r\n"
    "    FROM messages m INDEXED BY conversation_order_v1\r\n"
    "    LEFT JOIN preferences p ON p.name='mail.'||m.account||'.conversations'\r\n"
    "    LEFT JOIN gmail_threads g ON g.message_id=m.id\r\n"
    "    LEFT JOIN reply_roots r ON r.message_id=m.id\r\n"
    "    WHERE m.folder=$folder AND ($account=-1 OR m.account=$account) AND +m.account BETWEEN 0 AND $last\r\n"
    "    AND ($tab=0 OR ($tab=1 AND m.unread) OR ($tab=2 AND m.star))\r\n"
    "    AND ";

// Heads are paged by the cursor's (stamp, id) values, so a deleted cursor head does not end the list.
// The CROSS JOINs fix the order ranked → page → messages: every grouped row is checked against the 50
// heads of the page first, so only the rows shown are read from the table (the planner otherwise looks
// up each message row before it tests the page).
constexpr std::string_view kPage =
    "\r\n), ranked AS (\r\n"
    "    SELECT id,stamp,gmail,first_value(id) OVER w AS head,count(*) OVER w AS size,sum(unread) OVER w AS unseen\r\n"
    "    FROM candidates WINDOW w AS (PARTITION BY account,thread ORDER BY stamp DESC,id DESC\r\n"
    "        ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)\r\n"
    "), page AS (\r\n"
    "    SELECT id,stamp FROM ranked WHERE id=head\r\n"
    "    AND (stamp,id)<($stamp,$before)\r\n"
    "    ORDER BY stamp DESC,id DESC LIMIT 50\r\n"
    ")\r\n"
    "SELECT m.account,m.id,m.sender,m.subject,m.unread,m.star,m.remote,m.stamp,m.address,m.reply,m.mid,m.attached,\r\n"
    "       CASE WHEN r.id=r.head OR r.head=$expanded THEN m.body END,\r\n"
    "       r.head,r.size,r.unseen,m.recipients,m.cc,r.gmail\r\n"
    "FROM ranked r CROSS JOIN page ON r.head=page.id AND (r.id=r.head OR r.head=$expanded OR ($folder=0 AND r.gmail))\r\n"
    "CROSS JOIN messages m ON m.id=r.id\r\n"
    "ORDER BY page.stamp DESC,page.id DESC,m.stamp DESC,m.id DESC";


// A tab's or a search's conversations, read along the list order instead of grouping every row they
// keep: a kept row is its conversation's head when no newer member of its group (the kept conversation
// keys) is kept too, and the walk stops after 50 heads. A row of an account that does not group is a
// conversation of its own. filter is the tab's and the search's condition on a message row x; members,
// when filter holds the candidates, is that condition on a member's id o.message_id.
std::string WalkSql(std::string_view walk, const std::string& narrowing, const std::string& filter, bool byRead,
                    const std::string& members) {
    // Whether a member o of the group is kept: the unread tab alone reads the member's own copy, and a
    // member that is no candidate is ruled out before its row is read.
    const std::string keptMember =
        byRead ? "o.unread" : members + "EXISTS(SELECT 1 FROM messages x WHERE x.id=o.message_id AND " + filter + ")";
    const std::string group = "o.folder=h.folder AND o.account=h.account AND o.thread=h.thread";
    std::string sql =
        "WITH heads AS (\r\n"
        "    SELECT x.id,x.account,x.stamp,x.unread,x.folder,c.thread FROM " + std::string(walk) + "\r\n"
        "    LEFT JOIN conversation_members_v1 c ON c.message_id=x.id\r\n"
        "    WHERE x.folder=$folder AND ($account=-1 OR x.account=$account) AND +x.account BETWEEN 0 AND $last\r\n"
        "    AND (x.stamp,x.id)<($stamp,$before)" + narrowing + " AND " + filter + "\r\n"
        "    AND (c.thread IS NULL OR NOT EXISTS(SELECT 1 FROM conversation_members_v1 o INDEXED BY conversation_groups_v1\r\n"
        "        WHERE o.folder=c.folder AND o.account=c.account AND o.thread=c.thread\r\n"
        "        AND (o.stamp>c.stamp OR (o.stamp IS c.stamp AND o.message_id>c.message_id) OR (c.stamp IS NULL AND o.stamp IS NOT NULL))\r\n"
        "        AND " + keptMember + "))\r\n"
        "    ORDER BY x.stamp DESC,x.id DESC LIMIT 50\r\n"
        "), page AS (\r\n"
        // Each kept member of a head's group is checked once for both figures.
        "    SELECT h.id,h.account,h.stamp,h.folder,h.thread,\r\n"
        "        CASE WHEN h.thread IS NULL THEN 1 ELSE count(o.message_id) END AS size,\r\n"
        "        CASE WHEN h.thread IS NULL THEN h.unread ELSE sum(o.unread) END AS unseen\r\n"
        "    FROM heads h LEFT JOIN conversation_members_v1 o INDEXED BY conversation_groups_v1\r\n"
        "        ON h.thread IS NOT NULL AND " + group + " AND " + keptMember + "\r\n"
        "    GROUP BY h.id\r\n"
        "), shown AS (\r\n"
        "    SELECT id,stamp,id AS head,stamp AS top,size,unseen FROM page\r\n"
        "    UNION ALL\r\n"
        "    SELECT o.message_id,o.stamp,h.id,h.stamp,h.size,h.unseen\r\n"
        "    FROM page h CROSS JOIN conversation_members_v1 o INDEXED BY conversation_groups_v1 ON " + group + "\r\n"
        "    WHERE h.thread IS NOT NULL AND (h.id=$expanded OR ($folder=0 AND h.thread GLOB 'google:*')) AND o.message_id<>h.id\r\n"
        "    AND " + keptMember + "\r\n"
        ")\r\n"
        "SELECT m.account,m.id,m.sender,m.subject,m.unread,m.star,m.remote,m.stamp,m.address,m.reply,m.mid,m.attached,\r\n"
        "       CASE WHEN s.id=s.head OR s.head=$expanded THEN m.body END,\r\n"
        "       s.head,s.size,s.unseen,m.recipients,m.cc,EXISTS(SELECT 1 FROM gmail_threads g WHERE g.message_id=m.id)\r\n"
        "FROM shown s CROSS JOIN messages m ON m.id=s.id\r\n"
        "ORDER BY s.top DESC,s.head DESC,s.stamp DESC,s.id DESC";
    return sql;
}

// The text index's candidates in the connection's own temporary table for one statement; emptied again
// when it goes (temporary tables stay in memory).
class SharedCandidates {
public:
    SharedCandidates(SqliteConnection& connection, const std::vector<std::int64_t>& ids) : connection_(connection) {
        connection_.Execute(
            "CREATE TEMP TABLE IF NOT EXISTS conversation_candidates(id INTEGER PRIMARY KEY);"
            "DELETE FROM temp.conversation_candidates");
        SqliteStatement fill =
            connection_.Prepare("INSERT OR IGNORE INTO temp.conversation_candidates SELECT value FROM json_each($ids)");
        fill.Bind("$ids", MailTextIndex::JsonList(ids));
        fill.Run();
    }
    SharedCandidates(const SharedCandidates&) = delete;
    SharedCandidates& operator=(const SharedCandidates&) = delete;
    ~SharedCandidates() {
        try {
            connection_.Execute("DELETE FROM temp.conversation_candidates");
        } catch (...) {
            // Left filled, the table is emptied by its next use before it is read.
        }
    }

private:
    SqliteConnection& connection_;
};

}  // namespace

std::string Conversations::ConversationSetting(int account) { return "mail." + std::to_string(account) + ".conversations"; }

bool Conversations::GroupsConversations(int account) const {
    SqliteConnection connection = Open();
    SqliteStatement value = connection.Prepare("SELECT value FROM preferences WHERE name=$key");
    value.Bind("$key", ConversationSetting(account));
    return value.Step() && !value.IsNull(0) && value.Type(0) == 1 && value.Int64(0) == 1;
}

std::string Conversations::ReplyRoot(std::optional<std::string_view> references,
                                     std::optional<std::string_view> inReplyTo) {
    std::optional<std::string_view> id = !Blank(references) ? references : inReplyTo;
    if (!id) return {};
    std::string_view root = TrimBlanks(*id);
    while (!root.empty() && (root.front() == '<' || root.front() == '>')) root.remove_prefix(1);
    while (!root.empty() && (root.back() == '<' || root.back() == '>')) root.remove_suffix(1);
    return std::string(root);
}

std::unordered_set<std::string> Conversations::MissingRoots(int account, FolderSlot folder) const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare(
        "SELECT m.remote FROM conversation_members_v1 c INDEXED BY missing_roots_v1 JOIN messages m ON m.id=c.message_id\r\n"
        "WHERE c.account=$a AND c.folder=$f AND c.rooted=0");
    rows.Bind("$a", account).Bind("$f", folder);
    std::unordered_set<std::string> keys;
    while (rows.Step()) keys.insert(rows.Text(0));
    return keys;
}

void Conversations::IndexPopReplies(int account) const {
    if (account < 0 || account >= static_cast<int>(accounts_.size()) || !accounts_[static_cast<std::size_t>(account)].Pop)
        return;
    EnsureMimeLibrary();
    SqliteConnection connection = Open();
    std::vector<std::pair<std::int64_t, std::string>> roots;
    {
        SqliteStatement rows = connection.Prepare(
            "SELECT id,raw FROM messages m WHERE account=$a AND raw IS NOT NULL\r\n"
            "AND NOT EXISTS(SELECT 1 FROM reply_roots WHERE message_id=m.id)");
        rows.Bind("$a", account);
        while (rows.Step()) roots.emplace_back(rows.Int64(0), RootOf(rows.BlobView(1)));
    }
    if (roots.empty()) return;
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement insert =
        connection.Prepare("INSERT OR IGNORE INTO reply_roots SELECT id,$root FROM messages WHERE id=$id AND account=$a");
    insert.Bind("$a", account);
    for (const auto& [id, root] : roots) {
        insert.Bind("$id", id).Bind("$root", root);
        insert.Run();
        sqlite3_reset(insert.handle());
    }
    transaction.Commit();
}

std::string Conversations::ConversationSql(bool text) { return ConversationSql(text, false); }

std::string Conversations::ConversationSql(bool text, bool narrowed) {
    std::string sql(kCandidates);
    // The text index's candidates (a JSON array in $ids) spare the match function every other row.
    if (narrowed) sql += "m.id IN (SELECT value FROM json_each($ids)) AND ";
    sql += text ? "(mail_contains(m.sender) OR mail_contains(m.address) OR mail_contains(m.subject)\r\n"
                  " OR mail_contains(m.recipients) OR mail_contains(m.cc) OR mail_contains(m.body))"
                : "1";
    return sql + std::string(kPage);
}

std::string Conversations::TabPageSql(ListTab tab, bool text, MailSearch::Narrowing narrowing, bool shared, bool window) {
    std::string filter = tab == ListTab::Unread ? "x.unread" : tab == ListTab::Starred ? "x.star" : "1";
    // The text index's candidates narrow the walk: the match function never sees the other rows there.
    // SQLite builds the set of a JSON list once for each place that names it: few candidates are named
    // everywhere, a middling number are put once in a table of the connection's own (shared), and many
    // leave the members of the page's conversations to the filter alone (a row the index does not name
    // never matches).
    const std::string candidates = shared ? " IN temp.conversation_candidates" : " IN (SELECT value FROM json_each($ids))";
    const std::string narrowed = narrowing == MailSearch::Narrowing::None ? "" : " AND x.id" + candidates;
    std::string members;
    if (narrowing == MailSearch::Narrowing::Few || shared) {
        filter += narrowed;
        members = "o.message_id" + candidates + " AND ";
    }
    if (text)
        filter += " AND (mail_contains(x.sender) OR mail_contains(x.address) OR mail_contains(x.subject)"
                  " OR mail_contains(x.recipients) OR mail_contains(x.cc) OR mail_contains(x.body))";
    // Few candidates are read by id and sorted; otherwise the tab's own index, or the slot's, is walked
    // in list order and stops at the page's last head.
    const std::string walk = narrowing == MailSearch::Narrowing::Few ? "messages x NOT INDEXED"
                             : tab == ListTab::Unread                ? "messages x INDEXED BY unread_pages_v1"
                             : tab == ListTab::Starred               ? "messages x INDEXED BY starred_pages_v1"
                                                                     : "messages x INDEXED BY conversation_order_v1";
    // Only the slot's rows down to ($floor, $floorId), for a first look.
    const std::string bounds = window ? " AND (x.stamp,x.id)>=($floor,$floorId)" + narrowed : narrowed;
    return WalkSql(walk, bounds, filter, tab == ListTab::Unread && !text, members);
}

std::vector<Header> Conversations::ConversationPage(int account, std::string_view text, ListCursor cursor, FolderSlot folder,
                                                    ListTab tab, int expanded, ConversationGrouping grouping) const {
    SqliteConnection connection = Open();
    SearchFunctions functions = MailSearch::RegisterSearch(connection, text);
    // The whole slot's conversations are kept grouped; a tab or a search walks the rows it keeps in list
    // order (or groups them all at read time, when asked to).
    const bool kept = grouping == ConversationGrouping::Kept && tab == ListTab::All && !functions.Filters();
    const bool walked = grouping == ConversationGrouping::Kept && !kept;
    std::optional<WideCache> cache;
    if (!kept && !walked) cache.emplace(connection);

    std::optional<std::pair<std::int64_t, std::int64_t>> floor;  // the first look's last row
    // Runs one page statement; the number of conversation heads it gave goes to headCount.
    auto page = [&](const std::string& sql, const std::optional<std::string>& ids, int* headCount) {
        std::vector<Header> result;
        // Folded Gmail messages by the position of their head in result.
        std::unordered_map<std::int32_t, std::size_t> heads;
        std::unordered_map<std::size_t, std::vector<Header>> replies;
        {
            SqliteStatement rows = connection.Prepare(sql);
            rows.Bind("$folder", folder)
                .Bind("$stamp", cursor.IsFirst() ? std::numeric_limits<std::int64_t>::max() : cursor.Stamp)
                .Bind("$before", cursor.Id)
                .Bind("$expanded", expanded);
            if (!kept && !walked) rows.Bind("$tab", tab);
            if (!kept || account != -1)
                rows.Bind("$account", account).Bind("$last", static_cast<std::int64_t>(accounts_.size()) - 1);
            if (ids) rows.Bind("$ids", *ids);
            if (floor) rows.Bind("$floor", floor->first).Bind("$floorId", floor->second);
            const ListColumns columns{12, 16, 17};
            while (rows.Step()) {
                if (headCount != nullptr && rows.Int64(1) == rows.Int64(13)) ++*headCount;
                std::optional<Header> row = ListRow(rows, accounts_, folder, columns);
                if (!row) continue;
                const std::int32_t head = rows.Int32(13);
                const std::int32_t size = rows.Int32(14);
                const std::int64_t unseen = rows.Int64(15);
                const bool gmail = rows.Int64(18) != 0;
                const bool isExpanded = head == expanded;
                const bool folded = !isExpanded && row->Id != head;
                row->ConversationSize = size;
                row->ConversationHead = size >= 2 ? head : 0;
                row->Expanded = isExpanded;
                row->OtherUnread = (row->Unread ? 1 : 0) < unseen;
                if (folded) {
                    auto at = heads.find(head);
                    if (at == heads.end()) continue;
                    auto list = replies.find(at->second);
                    if (list != replies.end()) list->second.push_back(std::move(*row));
                    continue;
                }
                const bool archiveList = folder == FolderSlot::Inbox && !isExpanded && size >= 2 && gmail &&
                                         row->Id == head && GoogleMail::Matches(*row->Mailbox);
                if (row->Id == head) heads[head] = result.size();
                if (archiveList) replies[result.size()];
                result.push_back(std::move(*row));
            }
        }
        for (auto& [at, list] : replies) result[at].Replies = std::make_shared<const ArchiveReplies>(std::move(list));
        return result;
    };

    if (kept) {
        std::vector<bool> groups(accounts_.size(), false);
        SqliteStatement preferences = connection.Prepare(
            "SELECT name,value FROM preferences WHERE name GLOB 'mail.*.conversations' AND value IS 1");
        while (preferences.Step())
            for (std::size_t a = 0; a < groups.size(); ++a)
                if (preferences.Text(0) == ConversationSetting(static_cast<int>(a))) groups[a] = true;
        return page(ConversationIndex::PageSql(groups, account), std::nullopt, nullptr);
    }
    // A term the index names in very many rows is first looked for in the next rows of the list alone,
    // by the match function: a page found there is the page (the walk keeps the list order), and
    // reading the index's whole answer would cost more than that. Otherwise the index narrows as below.
    std::optional<std::vector<std::int64_t>> candidates;
    bool asked = false;  // the index was asked already: its answer is candidates
    if (walked && functions.Filters()) {
        MailTextIndex::Narrowed narrowed = MailTextIndex::CandidatesUpTo(connection, text, Limits.Shared);
        candidates = std::move(narrowed.Ids);
        asked = !narrowed.More;
    }
    if (walked && functions.Filters() && !asked) {
        // The slot's row LookRows after the cursor; none when fewer are left, and then the look reads
        // the rest of the slot, so its page is the page whatever it holds.
        SqliteStatement last = connection.Prepare(
            "SELECT stamp,id FROM messages INDEXED BY conversation_order_v1 WHERE folder=$folder AND "
            "(stamp,id)<($stamp,$before) ORDER BY stamp DESC,id DESC LIMIT 1 OFFSET $rows");
        last.Bind("$folder", folder)
            .Bind("$stamp", cursor.IsFirst() ? std::numeric_limits<std::int64_t>::max() : cursor.Stamp)
            .Bind("$before", cursor.Id)
            .Bind("$rows", std::max(Limits.LookRows, 1) - 1);
        const bool whole = !last.Step() || last.IsNull(0);
        floor = whole ? std::pair{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()}
                      : std::pair{last.Int64(0), last.Int64(1)};
        int found = 0;
        std::vector<Header> result = page(TabPageSql(tab, true, MailSearch::Narrowing::None, false, true), std::nullopt, &found);
        if (whole || found >= MailSearch::kPageSize) return result;
        floor.reset();
    }
    if (functions.Filters() && !asked) candidates = MailTextIndex::Candidates(connection, text);
    if (candidates && candidates->empty()) return {};
    if (!walked) {
        return page(ConversationSql(functions.Filters(), candidates.has_value()),
                    candidates ? std::optional<std::string>(MailTextIndex::JsonList(*candidates)) : std::nullopt, nullptr);
    }
    const MailSearch::Narrowing narrowing = !candidates                                         ? MailSearch::Narrowing::None
                                            : candidates->size() <= Limits.Few ? MailSearch::Narrowing::Few
                                                                                : MailSearch::Narrowing::Many;
    std::optional<SharedCandidates> shared;
    if (narrowing == MailSearch::Narrowing::Many && candidates->size() <= Limits.Shared)
        shared.emplace(connection, *candidates);
    return page(TabPageSql(tab, functions.Filters(), narrowing, shared.has_value()),
                candidates && !shared ? std::optional<std::string>(MailTextIndex::JsonList(*candidates)) : std::nullopt,
                nullptr);
}

}  // namespace tarnwick
