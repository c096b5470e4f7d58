#include "store/MailFiles.h"

#include <gmime/gmime.h>

#include <limits>
#include <map>

#include "base/Errors.h"
#include "store/MailSearch.h"
#include "store/MessageCache.h"
#include "store/MessageRows.h"
#include "store/RawMessage.h"

namespace tarnwick {
namespace {

// The listing's columns: a list row's (MessageRows: account, id, sender, subject, unread, star, remote,
// stamp, address, reply, mid, attached, then no body, recipients or copies), then the slot, whether the
// raw text is stored, and the attachment's ordinal (-1 without an index row), name and media type.
constexpr int kFolder = 15, kLocal = 16, kOrdinal = 17, kName = 18, kMedia = 19;

// Whether a row's raw message is stored is asked as typeof(raw) wherever a value is computed (a column,
// an ordering): there SQLite reads only the value's type, where "raw IS NOT NULL" would load the whole
// message (70 MB read and held for one row). In a WHERE condition both read the type alone.
//
// The copy of a Gmail message (one id, several labels of one account) that the listing shows: the
// first with names, then the downloaded one, then the inbox one, then the newest row. Looked up by
// the copies' index on the Gmail id, so it costs a few rows per listed message, never a scan.
constexpr std::string_view kFold =
    "(g.gmail_id IS NULL OR m.id=(SELECT c.id FROM gmail_file_ids_v1 x INDEXED BY gmail_file_copies_v1 "
    "JOIN messages c ON c.id=x.message_id WHERE x.gmail_id=g.gmail_id AND c.account=m.account AND c.attached=1 "
    "AND c.folder NOT IN (4,5) ORDER BY EXISTS(SELECT 1 FROM attachment_index_v1 WHERE message_id=c.id AND "
    "ordinal>=0) DESC,typeof(c.raw)<>'null' DESC,c.folder=0 DESC,c.id DESC LIMIT 1))";

constexpr std::string_view kText =
    "(mail_contains(f.name) OR mail_contains(m.sender) OR mail_contains(m.address) OR mail_contains(m.subject))";

// Whether the scope's row is attached, not downloaded and has no index rows yet.
bool Missing(SqliteConnection& connection, const MailFileScope& scope) {
    SqliteStatement query = connection.Prepare(
        "SELECT 1 FROM messages m WHERE " + scope.Sql() +
        " AND m.attached=1 AND m.raw IS NULL AND NOT EXISTS(SELECT 1 FROM attachment_index_v1 WHERE message_id=m.id)");
    scope.Bind(query);
    return query.Step();
}

}  // namespace

MailFileScope MailFileScope::Of(const Header& header) {
    MailFileScope scope("m.id=$source AND m.account=$owner AND m.folder=$folder AND m.remote=$remote AND m.stamp=$stamp");
    scope.row_ = Row{header.Id, header.Account, header.Folder, header.Real->Key, header.Real->Date};
    return scope;
}

void MailFileScope::Bind(SqliteStatement& statement) const {
    if (!row_) return;
    statement.Bind("$source", row_->Id)
        .Bind("$owner", row_->Account)
        .Bind("$folder", row_->Folder)
        .Bind("$remote", row_->Key)
        .Bind("$stamp", row_->Stamp);
}

MailFileScope MailFiles::FileScope(const Header* header) const {
    if (header == nullptr) return MailFileScope::All();
    if (!header->Real || header->Folder == FolderSlot::Trash || header->Folder == FolderSlot::Junk)
        return MailFileScope::None();
    if (header->Account < 0 || static_cast<std::size_t>(header->Account) >= accounts_.size() || !header->Mailbox ||
        !(accounts_[static_cast<std::size_t>(header->Account)] == *header->Mailbox))
        return MailFileScope::None();
    return MailFileScope::Of(*header);
}

void MailFiles::IndexMessageFiles(const Header* header, const AttachmentServer& server, std::stop_token stop) const {
    ThrowIfCancelled(stop);
    if (header == nullptr) throw ArgumentException("source");
    const MailFileScope scope = FileScope(header);
    {
        SqliteConnection connection = Open();
        if (!Missing(connection, scope)) return;
    }
    std::vector<FilePart> names = server.AttachmentNames(*header, stop);
    ThrowIfCancelled(stop);
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    // Another pass may have indexed it meanwhile, or the row changed: then nothing is written.
    if (!Missing(connection, scope)) return;
    MessageCache::IndexAttachments(transaction, header->Account, {{header->Real->Key, std::move(names)}});
    transaction.Commit();
}

int MailFiles::IndexLocalFiles(std::stop_token stop, const Header* header) const {
    struct Candidate {
        std::int64_t id, account;
        std::string key;
    };
    std::vector<Candidate> candidates;
    const MailFileScope scope = FileScope(header);
    SqliteConnection connection = Open();
    {
        SqliteStatement rows = connection.Prepare(PassSql(header != nullptr, scope.Sql()));
        scope.Bind(rows);
        while (rows.Step()) candidates.push_back({rows.Int64(0), rows.Int64(1), rows.Text(2)});
    }
    for (const Candidate& candidate : candidates) {
        ThrowIfCancelled(stop);
        std::vector<FilePart> parts;
        {
            SqliteTransaction read(connection, SqliteTransaction::Mode::Deferred);
            SqliteStatement present = connection.Prepare("SELECT 1 FROM messages WHERE id=$id AND raw IS NOT NULL");
            present.Bind("$id", candidate.id);
            if (!present.Step()) continue;
            present.Reset();
            // The parts go with the parsed message, before the transaction ends.
            RawMessage raw(connection, candidate.id);
            for (GMimeObject* part : raw.Attachments()) parts.push_back(FilePart::From(part));
        }
        SqliteTransaction write(connection, SqliteTransaction::Mode::Immediate);
        SqliteStatement same = connection.Prepare(
            "SELECT 1 FROM messages WHERE id=$id AND account=$a AND remote=$key AND folder NOT IN (4,5)");
        same.Bind("$id", candidate.id).Bind("$a", candidate.account).Bind("$key", candidate.key);
        const bool still = same.Step();
        same.Reset();
        if (!still) continue;
        MessageCache::IndexAttachments(write, static_cast<int>(candidate.account), {{candidate.key, std::move(parts)}});
        write.Commit();
    }
    return static_cast<int>(candidates.size());
}

std::string MailFiles::PassSql(bool oneMessage, std::string_view scope) {
    // The whole pass walks the kept set of downloaded rows without names (triggers keep it) newest
    // first, and walks it first (CROSS JOIN: the planner would otherwise scan the messages), so a pass
    // with nothing left to name reads nothing else; one message is found by its id.
    std::string sql = "SELECT m.id,m.account,m.remote FROM ";
    sql += oneMessage ? "messages m"
                      : "local_attachments_wanted_v1 w INDEXED BY local_attachments_wanted_order_v1 CROSS JOIN "
                        "messages m ON m.id=w.message_id";
    sql += " WHERE m.attached=1 AND m.raw IS NOT NULL AND m.folder NOT IN (4,5) AND ";
    sql += scope;
    sql += " AND NOT EXISTS(SELECT 1 FROM attachment_index_v1 WHERE message_id=m.id) ORDER BY ";
    sql += oneMessage ? "m.stamp DESC,m.id DESC" : "w.stamp DESC,w.message_id DESC";
    return sql + " LIMIT " + std::to_string(kPassSize);
}

std::string MailFiles::FilesSql(bool text, bool fold, std::string_view scope) {
    std::string sql =
        "SELECT m.account,m.id,m.sender,m.subject,m.unread,m.star,m.remote,m.stamp,m.address,m.reply,m.mid,m.attached,"
        "NULL,NULL,NULL,m.folder,typeof(m.raw)<>'null',coalesce(f.ordinal,-1),f.name,f.media "
        "FROM messages m ";
    // The whole listing walks the attached messages' index in list order; one message is found by its id.
    if (scope == "1") sql += "INDEXED BY attached_messages_v1 ";
    sql +=
        "LEFT JOIN attachment_index_v1 f ON f.message_id=m.id "
        "LEFT JOIN gmail_file_ids_v1 g ON g.message_id=m.id "
        "WHERE m.attached=1 AND m.folder NOT IN (4,5) AND ($a=-1 OR m.account=$a) AND ";
    sql += scope;
    sql += " AND ";
    sql += fold ? kFold : "1";
    // $top bounds the index walk at the cursor's stamp (the rows after it are never newer), so a later
    // page starts where the previous one ended instead of walking past every newer message again.
    sql += " AND m.stamp<=$top AND ($first OR (m.stamp,m.id)<($time,$id) OR "
           "(m.stamp=$time AND m.id=$id AND coalesce(f.ordinal,-1)>$n AND $n>=0)) AND ";
    sql += text ? kText : "1";
    sql += " ORDER BY m.stamp DESC,m.id DESC,f.ordinal LIMIT " + std::to_string(kPageSize);
    return sql;
}

std::vector<MailFile> MailFiles::Files(int account, std::string_view text,
                                       const std::optional<AttachmentCursor>& cursor, const Header* header,
                                       const LeftOut& leftOut) const {
    SqliteConnection connection = Open();
    // The walk looks messages up in list order, which is no order of the table's pages.
    const WideCache cache(connection);
    const SearchFunctions functions = MailSearch::RegisterSearch(connection, text);
    const MailFileScope scope = FileScope(header);
    SqliteStatement rows = connection.Prepare(FilesSql(functions.Filters(), header == nullptr, scope.Sql()));
    std::vector<MailFile> page;
    std::optional<AttachmentCursor> from = cursor;
    // Rows left out (an account index beyond the list) do not shorten the page: the walk goes on after
    // them until the page is full or the listing ends.
    for (;;) {
        rows.Bind("$a", account)
            .Bind("$first", !from.has_value())
            .Bind("$top", from ? from->Stamp : std::numeric_limits<std::int64_t>::max())
            .Bind("$time", from ? from->Stamp : 0)
            .Bind("$id", from ? from->MessageId : 0)
            .Bind("$n", from ? from->Ordinal : 0);
        scope.Bind(rows);
        int read = 0;
        while (rows.Step()) {
            ++read;
            const AttachmentCursor at{rows.Int64(7), rows.Int32(1), rows.Int32(kOrdinal)};
            from = at;
            std::optional<Header> source =
                ListRow(rows, accounts_, static_cast<FolderSlot>(rows.Int32(kFolder)), ListColumns{12, 13, 14});
            if (!source) {
                if (leftOut) leftOut(rows.Int64(1), rows.Int64(0));
                continue;
            }
            MailFile file{std::move(*source), at, std::nullopt, rows.Int64(kLocal) != 0};
            if (at.Ordinal >= 0) file.Part = FilePart{rows.Text(kName), rows.Text(kMedia)};
            page.push_back(std::move(file));
            if (static_cast<int>(page.size()) == kPageSize) return page;
        }
        rows.Reset();
        if (read < kPageSize) return page;
    }
}

}  // namespace tarnwick
