// The message rows themselves: inserting, changing flags, counting, reading the cached raw message,
// and applying one folder's batch of server state.
#include "store/MessageCache.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Errors.h"
#include "store/BackgroundCheckpoints.h"
#include "store/ConnectionPool.h"
#include "store/ConversationIndex.h"
#include "store/MailTextIndex.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

constexpr std::string_view kPut =
    "INSERT INTO messages(account,remote,stamp,sender,address,reply,mid,subject,attached,unread,star,folder,body,raw,"
    "recipients,cc)\r\n"
    "VALUES($a,$k,$t,$n,$f,$r,$m,$s,$h,$u,$b,$d,$body,$raw,$recipients,$cc)\r\n"
    "ON CONFLICT(account,remote) DO NOTHING";

int BindPut(SqliteStatement& put, int account, const CachedMail& mail, FolderSlot folder) {
    put.Reset();
    put.Bind("$a", account)
        .Bind("$k", mail.Info.Key)
        .Bind("$t", mail.Info.Date)
        .Bind("$n", mail.Name)
        .Bind("$f", mail.Info.From)
        .Bind("$r", mail.Info.ReplyTo)
        .Bind("$m", mail.Info.MessageId)
        .Bind("$s", mail.Subject)
        .Bind("$h", mail.Info.Attached)
        .Bind("$u", mail.Unread)
        .Bind("$b", mail.Starred)
        .Bind("$d", folder)
        .Bind("$body", mail.Info.Body)
        .Bind("$recipients", mail.Info.Recipients)
        .Bind("$cc", mail.Info.Cc);
    if (mail.Original)
        put.BindBlob("$raw", *mail.Original);
    else
        put.BindNull("$raw");
    return put.Run();
}

// The header block of a raw message: everything up to the first empty line.
std::string_view HeaderBlock(std::span<const std::uint8_t> raw) {
    std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    std::size_t crlf = text.find("\r\n\r\n");
    std::size_t lf = text.find("\n\n");
    std::size_t end = std::min(crlf == std::string_view::npos ? text.size() : crlf + 4,
                               lf == std::string_view::npos ? text.size() : lf + 2);
    return text.substr(0, end);
}

}  // namespace

void MessageCache::Put(int account, const CachedMail& mail, FolderSlot folder) const {
    SqliteConnection connection = Open();
    Put(connection, nullptr, account, mail, folder);
}

void MessageCache::Put(SqliteConnection& connection, SqliteTransaction* transaction, int account,
                       const CachedMail& mail, FolderSlot folder) {
    if (transaction && &transaction->connection() != &connection) throw ArgumentException();
    SqliteStatement put = connection.Prepare(kPut);
    if (BindPut(put, account, mail, folder) == 1) ConversationIndex::WriteMembers(connection, account, {connection.LastInsertRowId()});
}

bool MessageCache::Update(const Header& row, const std::optional<std::string>& body) const {
    SqliteConnection connection = Open();
    return Update(connection, row, body);
}

bool MessageCache::Update(SqliteConnection& connection, const Header& row, const std::optional<std::string>& body) {
    if (!row.Real) throw ArgumentException();
    const std::string_view where = " WHERE account=$a AND id=$id AND remote=$k";
    SqliteStatement update =
        connection.Prepare(std::string(body ? "UPDATE messages SET body=$body" : "UPDATE messages SET unread=$u,star=$s,folder=$f") +
                           std::string(where));
    if (body)
        update.Bind("$body", *body);
    else
        update.Bind("$u", row.Unread).Bind("$s", row.Favorite).Bind("$f", row.Folder);
    return update.Bind("$a", row.Account).Bind("$id", row.Id).Bind("$k", row.Real->Key).Run() > 0;
}

std::vector<int> MessageCache::Counts(FolderSlot folder, bool unreadOnly) const {
    std::vector<int> counts(accounts_.size(), 0);
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare(
        unreadOnly ? "SELECT account,count(*) FROM messages WHERE unread AND folder=$d GROUP BY account"
                   : "SELECT account,count(*) FROM messages WHERE folder=$d GROUP BY account");
    rows.Bind("$d", folder);
    while (rows.Step()) {
        // Rows of an account index the list no longer has are left-overs of a removed account: they
        // must not take the whole folder tree's counters down with them.
        if (rows.IsNull(0)) continue;
        std::int64_t account = rows.Int64(0);
        if (account < 0 || account >= static_cast<std::int64_t>(counts.size())) continue;
        counts[static_cast<std::size_t>(account)] = rows.Int32(1);
    }
    return counts;
}

Bytes MessageCache::LocalMessage(const Header& row) const {
    if (!row.Real) throw InvalidDataException();
    SqliteConnection connection = Open();
    SqliteStatement raw = connection.Prepare("SELECT raw FROM messages WHERE account=$a AND remote=$k AND folder=$f");
    raw.Bind("$a", row.Account).Bind("$k", row.Real->Key).Bind("$f", row.Folder);
    if (!raw.Step() || raw.IsNull(0)) throw InvalidDataException();
    return raw.Blob(0);
}

std::vector<Bytes> MessageCache::LocalSentCopies(int account) const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare(
        "SELECT raw FROM messages WHERE account=$a AND folder=1 AND substr(remote,1,5)='sent:' AND raw IS NOT NULL\r\n"
        "ORDER BY stamp,id");
    rows.Bind("$a", account);
    std::vector<Bytes> copies;
    while (rows.Step()) copies.push_back(rows.Blob(0));
    return copies;
}

int MessageCache::DropFiledSentCopies(int account) const {
    SqliteConnection connection = Open();
    SqliteStatement drop = connection.Prepare(
        "DELETE FROM messages WHERE account=$a AND folder=1 AND substr(remote,1,5)='sent:' AND length(remote)>5\r\n"
        "AND EXISTS(SELECT 1 FROM messages AS filed WHERE filed.account=$a AND filed.folder=1\r\n"
        "AND substr(filed.remote,1,5)<>'sent:' AND filed.mid IN(substr(messages.remote,6),'<'||substr(messages.remote,6)||'>'))");
    drop.Bind("$a", account);
    return drop.Run();
}

std::optional<MessageHeaders> MessageCache::LocalHeaders(const Header& row) const {
    if (!row.Real) return std::nullopt;
    SqliteConnection connection = Open();
    SqliteStatement raw = connection.Prepare("SELECT raw FROM messages WHERE id=$id AND account=$account AND remote=$key");
    raw.Bind("$id", row.Id).Bind("$account", row.Account).Bind("$key", row.Real->Key);
    if (!raw.Step() || raw.IsNull(0)) return std::nullopt;
    return MessageHeaders::Parse(HeaderBlock(raw.BlobView(0)), false);
}

namespace {

// A batch of at most this many flags (a resync's changed-since answer: a few messages of the folder)
// is written by key: reading every stored flag of the folder to compare cost more than the statements.
constexpr std::size_t kKeyedFlags = 64;

// What a synchronisation merges can be fetched from the server again, so its commits need not wait for
// the disk: with a write-ahead log a power cut loses at most the last of them, and never damages the
// file. Every other write of the profile keeps full syncing; a rollback journal always does.
// A log folded only by the checkpoint thread never starts over during a first synchronisation (the
// next merge always appends before the copy ends), and grew to four times the database: past a bound,
// the merge finishes the copy itself between two merges and starts the log over, when it can do so at
// once (no other connection writing or reading from the log; see FoldBack). A log that starts over is
// cut to a bounded size (journal_size_limit).
// Small merges (a resync's: a few pages per folder, one folder every millisecond or two) commit faster
// than the checkpoint thread copies and syncs the log: the next merge begins before the copy ends, so
// the log never starts over, and each merge past the early mark asked for a copy of its few pages, two
// disk syncs a merge. A database's log is asked for again only once it grew by kAskAgainPages since
// the last ask, or started over.
constexpr int kAskAgainPages = BackgroundCheckpoints::kEarlyLogPages / 4;

class RefetchableWrites {
public:
    explicit RefetchableWrites(SqliteConnection& connection) : connection_(connection) {
        relaxed_ = connection.ScalarText("PRAGMA journal_mode") == "wal";
        if (!relaxed_) return;
        connection.Execute("PRAGMA synchronous=NORMAL");
        connection.Execute("PRAGMA journal_size_limit=" + std::to_string(BackgroundCheckpoints::kLogLimitBytes));
        sqlite3_wal_hook(connection.handle(), &RefetchableWrites::Committed, this);
    }
    ~RefetchableWrites() {
        if (!relaxed_) return;
        sqlite3_wal_autocheckpoint(connection_.handle(), BackgroundCheckpoints::kLogPages);  // the usual hook again
        sqlite3_exec(connection_.handle(), "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    }
    RefetchableWrites(const RefetchableWrites&) = delete;
    RefetchableWrites& operator=(const RefetchableWrites&) = delete;

    // Whether the last commit left the log long enough for the checkpoint thread to copy it.
    bool LogIsLong() const { return logPages_ >= BackgroundCheckpoints::kEarlyLogPages; }

    // After the commit: a long log goes to the checkpoint thread, which copies it while the next chunk
    // is merged. Past kLogPages the merge finishes the copy itself and starts the log over, without
    // waiting for any other connection (most of it is copied already, so this costs little); when one
    // is in the way (the checkpoint thread still copying, a reader), the next merge tries again, and
    // the checkpoint thread is not asked again meanwhile, so that its copy ends.
    void FoldBack(const ConnectionDescription& description) {
        if (!relaxed_ || !LogIsLong()) return;
        if (logPages_ < BackgroundCheckpoints::kLogPages) {
            if (AskAgain(description.DataSource.native())) BackgroundCheckpoints::Request(description);
            return;
        }
        sqlite3_busy_timeout(connection_.handle(), 0);
        sqlite3_wal_checkpoint_v2(connection_.handle(), "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        sqlite3_busy_timeout(connection_.handle(), ConnectionPool::kBusyTimeoutMs);
    }

private:
    // Whether the log has grown enough since the last ask for this database (by the log size it had then).
    bool AskAgain(const std::string& database) const {
        static std::mutex guard;
        static std::unordered_map<std::string, int> asked;
        const std::lock_guard lock(guard);
        auto [at, first] = asked.try_emplace(database, logPages_);
        if (first || logPages_ < at->second || logPages_ >= at->second + kAskAgainPages) {
            at->second = logPages_;
            return true;
        }
        return false;
    }
    static int Committed(void* self, sqlite3*, const char*, int pages) {
        static_cast<RefetchableWrites*>(self)->logPages_ = pages;
        return SQLITE_OK;
    }

    SqliteConnection& connection_;
    bool relaxed_ = false;
    int logPages_ = 0;
};

}  // namespace

int MessageCache::Merge(const MailFolder& folder, const MergeBatch& batch) const {
    SqliteConnection connection = Open();
    RefetchableWrites relaxed(connection);
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    int written = 0;
    auto statement = [&](std::string_view sql) {
        SqliteStatement s = connection.Prepare(sql);
        s.Bind("$account", folder.Account);
        return s;
    };
    // Each step prepares its command once and only rebinds the values from row to row.
    auto run = [&](SqliteStatement& s) {
        written += s.Run();
        sqlite3_reset(s.handle());
    };

    if (!batch.Recipients.empty()) {
        // Only the missing half is filled: a known To or Cc text is never overwritten.
        SqliteStatement s = statement(
            "UPDATE messages SET recipients=coalesce(recipients,$to),cc=coalesce(cc,$cc) WHERE account=$account AND remote=$key AND (recipients IS NULL OR "
            "cc IS NULL)");
        for (const auto& [key, pair] : batch.Recipients) {
            s.Bind("$key", key).Bind("$to", pair.first).Bind("$cc", pair.second);
            run(s);
        }
    }
    if (!batch.Removed.empty()) {
        SqliteStatement s = statement("DELETE FROM messages WHERE account=$account AND remote=$key");
        for (const std::string& key : batch.Removed) {
            if (!MessageKey::Server(key)) continue;
            s.Bind("$key", key);
            run(s);
        }
    }
    if (!batch.Flags.empty()) {
        // An unchanged folder must cost no statement per message, so the stored flags of a larger batch
        // are read from two indexes alone: the account's keys with their ids, walked beside the batch
        // (both in byte order, the order of the key index), then the ids and flags of the folder. Only
        // rows that differ, or that are stored in another folder, are written; a key with no row has
        // nothing to write. A small batch, or one of changes only, goes by key (kKeyedFlags), with the
        // same condition.
        using Entry = std::pair<const std::string, std::pair<bool, bool>>;
        std::vector<const Entry*> write;
        bool walked = batch.Flags.size() > kKeyedFlags && !batch.FlagsChanged;
        if (walked) {
            std::vector<std::pair<std::int64_t, const Entry*>> found;  // id and entry of each stored key
            found.reserve(batch.Flags.size());
            SqliteStatement keys = statement(
                "SELECT remote,id FROM messages WHERE account=$account AND remote BETWEEN $first AND $last ORDER BY remote");
            keys.Bind("$first", batch.Flags.begin()->first).Bind("$last", batch.Flags.rbegin()->first);
            auto next = batch.Flags.begin();
            while (next != batch.Flags.end() && keys.Step()) {
                const std::string_view remote = keys.TextView(0);
                // A key at or before one already passed would be missed by the walk: the rows are not
                // in the batch's order (a database in another text encoding), so every entry is asked.
                if (next != batch.Flags.begin() && remote <= std::string_view(std::prev(next)->first)) {
                    walked = false;
                    break;
                }
                while (next != batch.Flags.end() && std::string_view(next->first) < remote) ++next;
                if (next != batch.Flags.end() && std::string_view(next->first) == remote)
                    found.emplace_back(keys.Int64(1), &*next++);
            }
            if (walked) {
                // The folder's rows come in list order: they are found by id through a table of their
                // flags (bit 0 unread, bit 1 starred), not sorted.
                std::unordered_map<std::int64_t, unsigned char> stored;
                stored.reserve(found.size());
                SqliteStatement flags = statement(
                    "SELECT id,unread,star FROM messages INDEXED BY conversation_order_v1 WHERE folder=$folder AND account=$account");
                flags.Bind("$folder", folder.View);
                while (flags.Step())
                    stored.emplace(sqlite3_column_int64(flags.handle(), 0),
                                   static_cast<unsigned char>((sqlite3_column_int(flags.handle(), 1) != 0 ? 1 : 0) |
                                                              (sqlite3_column_int(flags.handle(), 2) != 0 ? 2 : 0)));
                for (const auto& [id, entry] : found) {
                    const auto at = stored.find(id);
                    const unsigned char wanted = (entry->second.first ? 1 : 0) | (entry->second.second ? 2 : 0);
                    if (at == stored.end() || at->second != wanted) write.push_back(entry);
                }
            }
        }
        SqliteStatement s = statement(
            "UPDATE messages SET folder=$folder,unread=$unread,star=$star WHERE account=$account AND remote=$key\r\n"
            "AND (folder<>$folder OR unread<>$unread OR star<>$star)");
        s.Bind("$folder", folder.View);
        auto update = [&](const std::string& key, std::pair<bool, bool> flags) {
            s.Bind("$key", key).Bind("$unread", flags.first).Bind("$star", flags.second);
            run(s);
        };
        if (walked) {
            for (const Entry* entry : write) update(entry->first, entry->second);
        } else {
            for (const auto& [key, flags] : batch.Flags) update(key, flags);
        }
    }
    // Rows this batch inserted, by key: their roots and attachment names go in by id, with no lookup.
    std::unordered_map<std::string_view, std::int64_t> inserted, attached;
    std::vector<std::int64_t> insertedIds;
    std::vector<MailTextIndex::NewRow> newRows;
    if (!batch.Added.empty()) {
        std::optional<SqliteStatement> sent;
        if (folder.View == FolderSlot::Sent)
            sent.emplace(statement("DELETE FROM messages WHERE account=$account AND remote=$key AND folder=1"));
        SqliteStatement put = connection.Prepare(kPut);
        inserted.reserve(batch.Added.size());
        for (const CachedMail& mail : batch.Added) {
            if (sent && !mail.Info.MessageId.empty()) {
                sent->Bind("$key", "sent:" + mail.Info.MessageId);
                run(*sent);
            }
            if (BindPut(put, folder.Account, mail, folder.View) != 1) continue;
            ++written;
            const std::int64_t id = connection.LastInsertRowId();
            inserted.emplace(mail.Info.Key, id);
            insertedIds.push_back(id);
            auto view = [](const std::optional<std::string>& text) {
                return text ? std::optional<std::string_view>(*text) : std::nullopt;
            };
            newRows.push_back({id,
                               {mail.Name, mail.Info.From, mail.Subject, view(mail.Info.Recipients), view(mail.Info.Cc),
                                view(mail.Info.Body)}});
            if (mail.Info.Attached) attached.emplace(mail.Info.Key, id);
        }
    }
    if (!batch.Attachments.empty()) IndexAttachments(transaction, folder.Account, batch.Attachments, &attached);
    if (!batch.GmailIds.empty()) {
        SqliteStatement s = statement(
            "INSERT INTO gmail_file_ids_v1(message_id,gmail_id)\r\n"
            "SELECT id,$gmail FROM messages WHERE account=$account AND remote=$key AND attached=1\r\n"
            "ON CONFLICT(message_id) DO UPDATE SET gmail_id=excluded.gmail_id WHERE gmail_id<>excluded.gmail_id");
        for (const auto& [key, id] : batch.GmailIds) {
            if (id == 0) continue;
            s.Bind("$key", key).Bind("$gmail", std::to_string(id));
            run(s);
        }
    }
    if (!batch.Roots.empty()) {
        SqliteStatement s = statement(
            "INSERT OR IGNORE INTO reply_roots(message_id,root)\r\n"
            "SELECT id,$root FROM messages WHERE account=$account AND remote=$key");
        std::optional<SqliteStatement> byId;
        for (const auto& [key, root] : batch.Roots) {
            if (auto at = inserted.find(key); at != inserted.end()) {
                if (!byId) byId.emplace(connection.handle(), "INSERT OR IGNORE INTO reply_roots(message_id,root) VALUES($id,$root)");
                byId->Bind("$id", at->second).Bind("$root", root);
                run(*byId);
                continue;
            }
            s.Bind("$key", key).Bind("$root", root);
            run(s);
        }
    }
    if (!batch.Threads.empty()) {
        SqliteStatement s = statement(
            "INSERT INTO gmail_threads(message_id,thread_id)\r\n"
            "SELECT id,$thread FROM messages WHERE account=$account AND remote=$key\r\n"
            "ON CONFLICT(message_id) DO UPDATE SET thread_id=excluded.thread_id WHERE thread_id<>excluded.thread_id");
        for (const auto& [key, thread] : batch.Threads) {
            s.Bind("$key", key).Bind("$thread", std::to_string(thread));
            run(s);
        }
    }
    // New rows join their conversations once their roots and threads are in.
    ConversationIndex::WriteMembers(connection, folder.Account, insertedIds);
    MailTextIndex::IndexNew(connection, std::move(newRows));
    if (batch.WritesSyncState) FolderSyncState::Keep(connection, folder, batch.SyncState);
    transaction.Commit();
    relaxed.FoldBack(connection_);
    if (!batch.Added.empty()) MailTextIndex::Request(connection_);
    return written;
}

std::unordered_set<std::string> MessageCache::MissingRecipients(const MailFolder& folder) const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare(
        "SELECT remote FROM messages WHERE account=$a AND folder=$f AND (recipients IS NULL OR cc IS NULL) ORDER BY "
        "stamp DESC LIMIT 50");
    rows.Bind("$a", folder.Account).Bind("$f", folder.View);
    std::unordered_set<std::string> keys;
    while (rows.Step()) keys.insert(rows.Text(0));
    return keys;
}

void MessageCache::IndexAttachments(SqliteTransaction& transaction, int account,
                                    const std::map<std::string, std::vector<FilePart>>& parts,
                                    const std::unordered_map<std::string_view, std::int64_t>* attachedIds) {
    SqliteStatement insert = transaction.connection().Prepare(
        "INSERT OR IGNORE INTO attachment_index_v1(message_id,ordinal,name,media)"
        "SELECT id,$n,$name,$media FROM messages WHERE account=$a AND remote=$key AND attached=1");
    insert.Bind("$a", account);
    std::optional<SqliteStatement> byId;
    auto row = [&](const std::string& key, int ordinal, std::string_view name, std::string_view media) {
        std::optional<std::int64_t> id;
        if (attachedIds != nullptr)
            if (auto at = attachedIds->find(key); at != attachedIds->end()) id = at->second;
        SqliteStatement* s = &insert;
        if (id) {
            if (!byId)
                byId.emplace(transaction.connection().handle(),
                             "INSERT OR IGNORE INTO attachment_index_v1(message_id,ordinal,name,media) VALUES($id,$n,$name,$media)");
            s = &*byId;
            s->Bind("$id", *id);
        } else {
            s->Bind("$key", key);
        }
        s->Bind("$n", ordinal).Bind("$name", name).Bind("$media", media);
        s->Run();
        sqlite3_reset(s->handle());
    };
    for (const auto& [key, list] : parts) {
        // An empty list still marks the message as indexed, so it is not looked at again.
        if (list.empty()) row(key, -1, "", "");
        for (std::size_t i = 0; i < list.size(); ++i)
            row(key, static_cast<int>(i), list[i].Name, list[i].MediaType);
    }
}

std::vector<std::string> MessageCache::Unstored(int account, const std::vector<std::string>& keys) const {
    std::vector<std::string> out;
    if (keys.empty()) return out;
    SqliteConnection connection = Open();
    SqliteStatement s = connection.Prepare("SELECT 1 FROM messages WHERE account=$account AND remote=$key");
    s.Bind("$account", account);
    for (const std::string& key : keys) {
        s.Bind("$key", key);
        if (!s.Step()) out.push_back(key);
        sqlite3_reset(s.handle());
    }
    return out;
}

std::unordered_set<std::string> MessageCache::Keys(int account) const {
    return AccountTexts<std::unordered_set<std::string>>("SELECT remote FROM messages WHERE account=$a",
                                                         account);
}

}  // namespace tarnwick
