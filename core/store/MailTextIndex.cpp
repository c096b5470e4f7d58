// The trigram index of the message texts: its schema, its triggers and the candidates of one search.
#include "store/MailTextIndex.h"

#include <sqlite3.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "store/ConnectionPool.h"
#include "store/ProfileWorker.h"

#include "store/SearchFunctions.h"

namespace tarnwick {
namespace {

// The texts in the order of the function's arguments, one line each: a search text never spans two,
// as a trigram across the line end only adds a candidate.
void IndexText(sqlite3_context* context, int argc, sqlite3_value** argv) {
    thread_local std::string text;
    text.clear();
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
        const auto* value = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        if (!value) continue;
        if (!text.empty()) text += '\n';
        AppendIndexFolded(std::string_view(value, static_cast<std::size_t>(sqlite3_value_bytes(argv[i]))), text);
    }
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (text.capacity() > (1u << 22)) std::string().swap(text);
}

constexpr std::string_view kColumns = "sender,address,subject,recipients,cc,body";

std::string Indexed(std::string_view row) {
    std::string call = "mail_index_text(";
    std::string_view rest = kColumns;
    for (bool first = true; !rest.empty(); first = false) {
        std::size_t comma = rest.find(',');
        if (!first) call += ',';
        call += std::string(row) + "." + std::string(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return call + ")";
}

}  // namespace

void MailTextIndex::RegisterFunctions(sqlite3* db) {
    // Innocuous: the profile's triggers call it with trusted_schema off.
    int rc = sqlite3_create_function_v2(db, "mail_index_text", -1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, IndexText,
                                        nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(db, rc);
}

void MailTextIndex::Install(SqliteConnection& connection) {
    // The connection that installs may come from elsewhere than the pool (a migration's, a test's).
    if (connection.ScalarInt("SELECT count(*) FROM pragma_function_list WHERE name='mail_index_text'").value_or(0) == 0)
        RegisterFunctions(connection.handle());
    const bool existed = connection.ScalarInt("SELECT count(*) FROM sqlite_master WHERE name='mail_text_v1'").value_or(0) > 0;
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    // Contentless, without positions: a search asks for every trigram of its text at once and the match
    // function checks the order, so the index keeps only which rows hold a trigram. A written row waits
    // in "mail_text_pending_v1", a candidate of every search, until the background pass indexes it: the
    // trigrams cost several times what the rest of a merge does.
    connection.Execute(
        "CREATE VIRTUAL TABLE IF NOT EXISTS mail_text_v1 USING fts5(text,content='',contentless_delete=1,"
        "detail=none,tokenize='trigram case_sensitive 1');"
        "CREATE TABLE IF NOT EXISTS mail_text_pending_v1(message_id INTEGER PRIMARY KEY);"
        "CREATE TRIGGER IF NOT EXISTS mail_text_insert_v1 AFTER INSERT ON messages BEGIN "
        "INSERT OR IGNORE INTO mail_text_pending_v1 VALUES(NEW.id); END;"
        "CREATE TRIGGER IF NOT EXISTS mail_text_update_v1 AFTER UPDATE OF id," + std::string(kColumns) +
        " ON messages WHEN NEW.id IS NOT OLD.id OR NEW.sender IS NOT OLD.sender OR NEW.address IS NOT OLD.address "
        "OR NEW.subject IS NOT OLD.subject OR NEW.recipients IS NOT OLD.recipients OR NEW.cc IS NOT OLD.cc "
        "OR NEW.body IS NOT OLD.body BEGIN "
        "DELETE FROM mail_text_v1 WHERE rowid=OLD.id; DELETE FROM mail_text_pending_v1 WHERE message_id=OLD.id; "
        "INSERT OR IGNORE INTO mail_text_pending_v1 VALUES(NEW.id); END;"
        "CREATE TRIGGER IF NOT EXISTS mail_text_delete_v1 AFTER DELETE ON messages BEGIN "
        "DELETE FROM mail_text_v1 WHERE rowid=OLD.id; DELETE FROM mail_text_pending_v1 WHERE message_id=OLD.id; END;");
    if (!existed) connection.Execute("INSERT OR IGNORE INTO mail_text_pending_v1 SELECT id FROM messages");
    transaction.Commit();
}

int MailTextIndex::CatchUp(SqliteConnection& connection, int limit) {
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    std::vector<std::int64_t> ids;
    {
        SqliteStatement rows = connection.Prepare("SELECT message_id FROM mail_text_pending_v1 LIMIT $n");
        rows.Bind("$n", limit);
        while (rows.Step()) ids.push_back(rows.Int64(0));
    }
    if (ids.empty()) return 0;
    SqliteStatement index = connection.Prepare(
        "INSERT INTO mail_text_v1(rowid,text) SELECT id," + Indexed("messages") + " FROM messages WHERE id=$id");
    SqliteStatement done = connection.Prepare("DELETE FROM mail_text_pending_v1 WHERE message_id=$id");
    for (std::int64_t id : ids) {
        index.Bind("$id", id);
        index.Run();
        sqlite3_reset(index.handle());
        done.Bind("$id", id);
        done.Run();
        sqlite3_reset(done.handle());
    }
    transaction.Commit();
    return static_cast<int>(ids.size());
}

namespace {

// Indexes the waiting rows in short transactions on a thread of its own, leaving the database to
// writers that came meanwhile: a pass waits while merges keep coming.
class Indexer {
public:
    void Request(const ConnectionDescription& description) {
        lastWrite_.store(Clock::now().time_since_epoch().count());
        jobs_.Request(description);
    }
    // The program ends: a pass stops after its chunk, the rows left wait for the next run.
    ~Indexer() { stopping_ = true; }
    void Drain() { jobs_.Drain(); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuiet = std::chrono::seconds(2);

    void Run(const ConnectionDescription& description) {
        try {
            while (!stopping_) {
                const auto since = Clock::now() - Clock::time_point(Clock::duration(lastWrite_.load()));
                if (since < kQuiet) {
                    // In short steps, so the end of the program never waits long for the pass.
                    std::this_thread::sleep_for(std::min<Clock::duration>(kQuiet - since, std::chrono::milliseconds(100)));
                    continue;
                }
                // A connection per chunk: none is held while the pass waits.
                SqliteConnection connection = ConnectionPool::Open(description);
                if (MailTextIndex::CatchUp(connection, kChunk) < kChunk) return;
            }
        } catch (const std::exception&) {
            // Removed, replaced or busy: the rows still wait and stay candidates; the next request goes on.
        }
    }

    // Large enough that FTS5 does not spend its time merging many small segments.
    static constexpr int kChunk = 2000;
    std::atomic<Clock::rep> lastWrite_{0};
    std::atomic<bool> stopping_{false};
    ProfileWorker jobs_{[this](const ConnectionDescription& description) { Run(description); }};  // last
};

Indexer& TheIndexer() {
    static Indexer indexer;
    return indexer;
}

}  // namespace

void MailTextIndex::Request(const ConnectionDescription& description) { TheIndexer().Request(description); }

void MailTextIndex::Drain() { TheIndexer().Drain(); }

std::optional<std::string> MailTextIndex::Query(std::string_view text) {
    const std::string folded = FoldUpperUnits(text);
    // Character starts of the folded text; a NUL or a malformed byte is never looked up.
    std::vector<std::size_t> starts;
    const auto* s = reinterpret_cast<const std::uint8_t*>(folded.data());
    const auto n = static_cast<int32_t>(folded.size());
    for (int32_t i = 0; i < n;) {
        starts.push_back(static_cast<std::size_t>(i));
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c <= 0) return std::nullopt;
    }
    if (starts.size() < 3) return std::nullopt;
    starts.push_back(folded.size());
    // Trigrams side by side and the last one cover the text: asking for the overlapping ones as well
    // would read more of the index for hardly fewer candidates.
    std::vector<std::size_t> picked;
    const std::size_t last = starts.size() - 4;
    for (std::size_t k = 0; k < last; k += 3) picked.push_back(k);
    picked.push_back(last);
    std::string query;
    for (std::size_t k : picked) {
        std::string_view trigram(folded.data() + starts[k], starts[k + 3] - starts[k]);
        if (!query.empty()) query += ' ';
        query += '"';
        for (char ch : trigram) {
            if (ch == '"') query += '"';
            query += ch;
        }
        query += '"';
    }
    return query;
}

namespace {

// The rows the index names for a query, up to limit (all without one), then the rows not indexed yet,
// which are candidates too; ascending. None when the index names more than limit.
std::optional<std::vector<std::int64_t>> IndexRows(SqliteConnection& connection, const std::string& query,
                                                   std::optional<std::size_t> limit) {
    std::vector<std::int64_t> ids;
    {
        SqliteStatement rows = connection.Prepare(limit ? "SELECT rowid FROM mail_text_v1 WHERE mail_text_v1 MATCH $q LIMIT $limit"
                                                        : "SELECT rowid FROM mail_text_v1 WHERE mail_text_v1 MATCH $q");
        rows.Bind("$q", query);
        if (limit) rows.Bind("$limit", static_cast<std::int64_t>(*limit) + 1);
        while (rows.Step()) ids.push_back(rows.Int64(0));
    }
    if (limit && ids.size() > *limit) return std::nullopt;
    SqliteStatement pending = connection.Prepare("SELECT message_id FROM mail_text_pending_v1");
    while (pending.Step()) ids.push_back(pending.Int64(0));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace

std::optional<std::vector<std::int64_t>> MailTextIndex::Candidates(SqliteConnection& connection, std::string_view text) {
    std::optional<std::string> query = Query(text);
    if (!query) return std::nullopt;
    return IndexRows(connection, *query, std::nullopt);
}

MailTextIndex::Narrowed MailTextIndex::CandidatesUpTo(SqliteConnection& connection, std::string_view text,
                                                      std::size_t limit) {
    std::optional<std::string> query = Query(text);
    if (!query) return {};
    Narrowed narrowed;
    narrowed.Ids = IndexRows(connection, *query, limit);
    narrowed.More = !narrowed.Ids;
    return narrowed;
}

std::optional<std::vector<std::int64_t>> MailTextIndex::SenderCandidates(SqliteConnection& connection,
                                                                         std::string_view sender) {
    // A word of the filter lies within the name or within the address; a part across the blank
    // between them is not a text the index holds.
    std::string_view longest;
    for (std::size_t at = 0; at < sender.size();) {
        const std::size_t blank = std::min(sender.find(' ', at), sender.size());
        if (blank - at > longest.size()) longest = sender.substr(at, blank - at);
        at = blank + 1;
    }
    return Candidates(connection, longest);
}

std::vector<std::int64_t> MailTextIndex::Both(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    std::vector<std::int64_t> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

std::string MailTextIndex::JsonList(const std::vector<std::int64_t>& ids) {
    std::string json = "[";
    for (std::int64_t id : ids) {
        if (json.size() > 1) json += ',';
        json += std::to_string(id);
    }
    return json + "]";
}

}  // namespace tarnwick
