// The trigram index of the message texts: its schema, its triggers and the candidates of one search.
#include "store/MailTextIndex.h"

#include <sqlite3.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <span>
#include <thread>

#include "store/ConnectionPool.h"
#include "store/ProfileWorker.h"

#include "store/SearchFunctions.h"
#include "store/TrigramPostings.h"

namespace tarnwick {
namespace {

void AppendLine(std::string& text, std::string_view value) {
    if (!text.empty()) text += '\n';
    AppendIndexFolded(value, text);
}

// The texts in the order of the function's arguments, one line each: a search text never spans two,
// as a trigram across the line end only adds a candidate.
void IndexText(sqlite3_context* context, int argc, sqlite3_value** argv) {
    thread_local std::string text;
    text.clear();
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
        const auto* value = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        if (!value) continue;
        AppendLine(text, std::string_view(value, static_cast<std::size_t>(sqlite3_value_bytes(argv[i]))));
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
        "DELETE FROM mail_text_v1 WHERE rowid=OLD.id; DELETE FROM mail_text_pending_v1 WHERE message_id=OLD.id; END;"
        // A merge's new rows wait here instead, narrowed by the trigram lists it wrote (TrigramPostings):
        // the batch's ids base..last, those from next on not yet in "mail_text_v1", and its 2^bits
        // buckets under ids batch·65536 + bucket. Rows deleted or written again later leave their lists
        // as they were: those only name candidates, and a row written again waits among the pending.
        "CREATE TABLE IF NOT EXISTS mail_text_batches_v1(batch INTEGER PRIMARY KEY,base INTEGER NOT NULL,"
        "next INTEGER NOT NULL,last INTEGER NOT NULL,bits INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS mail_text_postings_v1(id INTEGER PRIMARY KEY,entries BLOB NOT NULL);");
    if (!existed)
        connection.Execute(
            "DELETE FROM mail_text_batches_v1;DELETE FROM mail_text_postings_v1;"
            "INSERT OR IGNORE INTO mail_text_pending_v1 SELECT id FROM messages");
    transaction.Commit();
}

int MailTextIndex::CatchUp(SqliteConnection& connection, int limit) {
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    std::optional<SqliteStatement> index, done;
    int taken = 0;
    auto take = [&](std::int64_t id) {
        if (!index) {
            index.emplace(connection.Prepare("INSERT INTO mail_text_v1(rowid,text) SELECT id," + Indexed("messages") +
                                             " FROM messages WHERE id=$id"));
            done.emplace(connection.Prepare("DELETE FROM mail_text_pending_v1 WHERE message_id=$id"));
        }
        index->Bind("$id", id);
        index->Run();
        sqlite3_reset(index->handle());
        done->Bind("$id", id);
        done->Run();
        sqlite3_reset(done->handle());
        ++taken;
    };
    // The merges' batches first, oldest first; a row of one that waits among the pending as well (written
    // again since) is taken with the batch. The pending rows come only once every batch is through (the
    // limit left over means each was dropped), so that no row enters the index twice.
    struct Batch {
        std::int64_t batch, next, last;
    };
    std::vector<Batch> batches;
    {
        SqliteStatement rows = connection.Prepare("SELECT batch,next,last FROM mail_text_batches_v1 ORDER BY batch");
        while (rows.Step()) batches.push_back({rows.Int64(0), rows.Int64(1), rows.Int64(2)});
    }
    bool changed = false;
    for (const Batch& batch : batches) {
        if (taken >= limit) break;
        const int asked = limit - taken;
        std::vector<std::int64_t> ids;
        {
            SqliteStatement rows =
                connection.Prepare("SELECT id FROM messages WHERE id BETWEEN $next AND $last ORDER BY id LIMIT $n");
            rows.Bind("$next", batch.next).Bind("$last", batch.last).Bind("$n", asked);
            while (rows.Step()) ids.push_back(rows.Int64(0));
        }
        for (std::int64_t id : ids) take(id);
        changed = true;
        if (static_cast<int>(ids.size()) < asked) {
            SqliteStatement lists = connection.Prepare("DELETE FROM mail_text_postings_v1 WHERE id BETWEEN $from AND $to");
            lists.Bind("$from", batch.batch << 16).Bind("$to", (batch.batch << 16) | 0xFFFF).Run();
            SqliteStatement drop = connection.Prepare("DELETE FROM mail_text_batches_v1 WHERE batch=$b");
            drop.Bind("$b", batch.batch).Run();
        } else {
            SqliteStatement on = connection.Prepare("UPDATE mail_text_batches_v1 SET next=$next WHERE batch=$b");
            on.Bind("$next", ids.back() + 1).Bind("$b", batch.batch).Run();
        }
    }
    if (taken < limit) {
        std::vector<std::int64_t> ids;
        {
            SqliteStatement rows = connection.Prepare("SELECT message_id FROM mail_text_pending_v1 LIMIT $n");
            rows.Bind("$n", limit - taken);
            while (rows.Step()) ids.push_back(rows.Int64(0));
        }
        for (std::int64_t id : ids) take(id);
        changed = changed || !ids.empty();
    }
    if (changed) transaction.Commit();
    return taken;
}

void MailTextIndex::IndexNew(SqliteConnection& connection, std::vector<NewRow> rows) {
    if (rows.size() < kFewestNew) return;
    std::sort(rows.begin(), rows.end(), [](const NewRow& a, const NewRow& b) { return a.Id < b.Id; });
    // Above every batch still kept, so that a row is in one batch at most; the batch must hold every row
    // of its range, as the pass takes the range.
    const std::int64_t above = connection.ScalarInt("SELECT ifnull(max(last),0) FROM mail_text_batches_v1").value_or(0);
    rows.erase(rows.begin(), std::find_if(rows.begin(), rows.end(), [&](const NewRow& row) { return row.Id > above; }));
    rows.erase(std::unique(rows.begin(), rows.end(), [](const NewRow& a, const NewRow& b) { return a.Id == b.Id; }),
               rows.end());
    if (rows.size() < kFewestNew) return;
    const std::int64_t first = rows.front().Id, last = rows.back().Id;
    {
        SqliteStatement count = connection.Prepare("SELECT count(*) FROM messages WHERE id BETWEEN $first AND $last");
        count.Bind("$first", first).Bind("$last", last);
        if (!count.Step() || count.Int64(0) != static_cast<std::int64_t>(rows.size())) return;
    }
    // The texts as the merge wrote them: reading them back cost a quarter of the lists' time.
    TrigramPostings::Builder builder(first);
    std::string text;
    for (const NewRow& row : rows) {
        text.clear();
        for (const std::optional<std::string_view>& value : row.Texts)
            if (value) AppendLine(text, *value);
        builder.Add(row.Id, text);
    }
    const TrigramPostings::Builder::Buckets buckets = builder.Finish();
    const std::int64_t batch =
        connection.ScalarInt("SELECT ifnull(max(batch),0)+1 FROM mail_text_batches_v1").value_or(1);
    SqliteStatement put = connection.Prepare("INSERT INTO mail_text_postings_v1(id,entries) VALUES($id,$entries)");
    for (const auto& [bucket, blob] : buckets.Blobs) {
        put.Bind("$id", (batch << 16) | bucket)
            .BindBlob("$entries", std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
        put.Run();
        sqlite3_reset(put.handle());
    }
    SqliteStatement kept = connection.Prepare(
        "INSERT INTO mail_text_batches_v1(batch,base,next,last,bits) VALUES($batch,$first,$first,$last,$bits)");
    kept.Bind("$batch", batch).Bind("$first", first).Bind("$last", last).Bind("$bits", buckets.Bits).Run();
    SqliteStatement waiting = connection.Prepare("DELETE FROM mail_text_pending_v1 WHERE message_id BETWEEN $first AND $last");
    waiting.Bind("$first", first).Bind("$last", last).Run();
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

namespace {

// More rows than a batch of a merge ever holds: a damaged batch is not listed row by row.
constexpr std::int64_t kMostListed = 1 << 20;

// The folded search text and the pieces of it the index is asked for, three characters each.
struct Asked {
    std::string folded;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // offset and length in folded
    std::vector<std::size_t> starts;                          // of its characters, and its end

    std::vector<std::string_view> Pieces() const {
        std::vector<std::string_view> out;
        for (const auto& [at, length] : pieces) out.push_back(std::string_view(folded).substr(at, length));
        return out;
    }
};

std::optional<Asked> Ask(std::string_view text) {
    Asked asked{FoldUpperUnits(text), {}, {}};
    const std::string& folded = asked.folded;
    // Character starts of the folded text; a NUL or a malformed byte is never looked up.
    std::vector<std::size_t>& starts = asked.starts;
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
    const std::size_t last = starts.size() - 4;
    auto pick = [&](std::size_t k) { asked.pieces.emplace_back(starts[k], starts[k + 3] - starts[k]); };
    for (std::size_t k = 0; k < last; k += 3) pick(k);
    pick(last);
    return asked;
}

void AppendQuoted(std::string& query, std::string_view trigram) {
    if (!query.empty()) query += ' ';
    query += '"';
    for (char ch : trigram) {
        if (ch == '"') query += '"';
        query += ch;
    }
    query += '"';
}

std::string QueryOf(const Asked& asked) {
    std::string query;
    for (std::string_view trigram : asked.Pieces()) AppendQuoted(query, trigram);
    return query;
}

using Piece = std::pair<std::size_t, std::size_t>;  // offset and length in the folded text

// Of pieces, in their order and up to most, those the index names in at most bound rows; each probe
// reads at most bound + 1 rows.
std::vector<Piece> Rarest(SqliteConnection& connection, const Asked& asked, const std::vector<Piece>& pieces,
                          std::int64_t bound, std::size_t most) {
    SqliteStatement probe = connection.Prepare(
        "SELECT count(*) FROM (SELECT rowid FROM mail_text_v1 WHERE mail_text_v1 MATCH $q LIMIT $n)");
    std::vector<Piece> rare;
    for (const Piece& piece : pieces) {
        if (rare.size() >= most) break;
        std::string query;
        AppendQuoted(query, std::string_view(asked.folded).substr(piece.first, piece.second));
        probe.Bind("$q", query).Bind("$n", bound + 1);
        const std::int64_t rows = probe.Step() ? probe.Int64(0) : 0;
        sqlite3_reset(probe.handle());
        if (rows <= bound) rare.push_back(piece);
    }
    return rare;
}

bool KeptBatches(SqliteConnection& connection) {
    return connection.ScalarInt("SELECT count(*) FROM mail_text_batches_v1").value_or(0) > 0;
}

// Keeps of the text's trigrams, overlapping ones too, the first kRareKept that the index names in at
// most Rare.Rows rows, each probed along the text: an address shares most of its trigrams ("SEN", "@EX")
// with nearly every message, and reading those lists cost most of a sender search. Fewer trigrams only
// add candidates, which the match function rules out. None rare: all are asked.
// The merges' batches are not probed: while one is kept, every trigram is asked.
// A sender of more than Rare.Rows messages (a big mailbox's frequent sender) has no such trigram: then
// the first one along the text that at most Rare.Few rows hold is asked alone, which still spares the
// lists every message shares.
constexpr std::size_t kRareKept = 2;

void KeepRare(SqliteConnection& connection, Asked& asked) {
    if (KeptBatches(connection)) return;
    std::vector<Piece> along;
    for (std::size_t k = 0; k + 3 < asked.starts.size(); ++k) along.emplace_back(asked.starts[k], asked.starts[k + 3] - asked.starts[k]);
    std::vector<Piece> rare = Rarest(connection, asked, along, MailTextIndex::Rare.Rows, kRareKept);
    if (rare.empty()) rare = Rarest(connection, asked, along, MailTextIndex::Rare.Few, 1);
    if (!rare.empty()) asked.pieces = std::move(rare);
}

// Keeps of a search text's side-by-side trigrams those the index names in at most Rare.Few rows,
// where it has any: a name typed as search text ("Personne 123") shares "PER" and "SON" with nearly
// every message, and reading those lists cost most of its search, while its rare trigrams alone narrow
// as much (the match function rules out the rest). A text of one trigram or of common ones only is
// asked whole, as while a merge's batch is kept.
void KeepRarePieces(SqliteConnection& connection, Asked& asked) {
    if (asked.pieces.size() < 2 || KeptBatches(connection)) return;
    std::vector<Piece> rare = Rarest(connection, asked, asked.pieces, MailTextIndex::Rare.Few, asked.pieces.size());
    if (!rare.empty()) asked.pieces = std::move(rare);
}

// The rows of the merges' batches not in "mail_text_v1" yet whose lists hold every trigram, ascending
// within a batch. A batch whose lists cannot be read gives all its rows; nothing (the caller scans)
// when those are too many to list.
std::optional<std::vector<std::int64_t>> FreshRows(SqliteConnection& connection, const Asked& asked) {
    std::vector<std::int64_t> ids;
    const std::optional<std::vector<TrigramPostings::Trigram>> trigrams = TrigramPostings::OfPieces(asked.Pieces());
    SqliteStatement batches = connection.Prepare("SELECT batch,base,next,last,bits FROM mail_text_batches_v1");
    std::optional<SqliteStatement> lists;
    while (batches.Step()) {
        const std::int64_t batch = batches.Int64(0), base = batches.Int64(1), next = batches.Int64(2),
                           last = batches.Int64(3);
        const int bits = static_cast<int>(std::clamp<std::int64_t>(batches.Int64(4), 0, 16));
        std::optional<std::vector<std::int64_t>> rows;
        bool whole = !trigrams;
        if (!lists) lists.emplace(connection.Prepare("SELECT entries FROM mail_text_postings_v1 WHERE id=$id"));
        for (std::size_t k = 0; !whole && k < trigrams->size(); ++k) {
            const TrigramPostings::Trigram trigram = (*trigrams)[k];
            lists->Bind("$id", (batch << 16) | TrigramPostings::Bucket(trigram, bits));
            std::optional<std::vector<std::int64_t>> found = std::vector<std::int64_t>();
            if (lists->Step()) {
                const std::span<const std::uint8_t> blob = lists->BlobView(0);
                found = TrigramPostings::Find(
                    std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()), trigram, base);
            }
            sqlite3_reset(lists->handle());
            if (!found) {
                whole = true;
                break;
            }
            rows = rows ? MailTextIndex::Both(*rows, *found) : std::move(*found);
            if (rows->empty()) break;
        }
        if (whole) {
            const std::int64_t from = std::max(next, base);
            if (last >= from && last - from > kMostListed) return std::nullopt;
            for (std::int64_t id = from; id <= last; ++id) ids.push_back(id);
            continue;
        }
        if (rows)
            for (std::int64_t id : *rows)
                if (id >= next && id <= last) ids.push_back(id);
    }
    return ids;
}

// The rows the index names for a text, up to limit (all without one), then the rows not indexed yet,
// which are candidates too; ascending. None when the index names more than limit.
std::optional<std::vector<std::int64_t>> IndexRows(SqliteConnection& connection, const Asked& asked,
                                                   std::optional<std::size_t> limit) {
    // The index, the merges' lists and the waiting rows are read as one state: a pass committing
    // between two of these reads moves rows out of the later ones into the earlier one, unseen by both.
    std::optional<SqliteTransaction> oneState;
    if (!connection.InTransaction()) oneState.emplace(connection);
    std::vector<std::int64_t> ids;
    {
        SqliteStatement rows = connection.Prepare(limit ? "SELECT rowid FROM mail_text_v1 WHERE mail_text_v1 MATCH $q LIMIT $limit"
                                                        : "SELECT rowid FROM mail_text_v1 WHERE mail_text_v1 MATCH $q");
        rows.Bind("$q", QueryOf(asked));
        if (limit) rows.Bind("$limit", static_cast<std::int64_t>(*limit) + 1);
        while (rows.Step()) ids.push_back(rows.Int64(0));
    }
    if (limit && ids.size() > *limit) return std::nullopt;
    const std::optional<std::vector<std::int64_t>> fresh = FreshRows(connection, asked);
    if (!fresh) return std::nullopt;
    ids.insert(ids.end(), fresh->begin(), fresh->end());
    if (limit && ids.size() > *limit) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        if (ids.size() > *limit) return std::nullopt;
    }
    SqliteStatement pending = connection.Prepare("SELECT message_id FROM mail_text_pending_v1");
    while (pending.Step()) ids.push_back(pending.Int64(0));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace

std::optional<std::string> MailTextIndex::Query(std::string_view text) {
    std::optional<Asked> asked = Ask(text);
    if (!asked) return std::nullopt;
    return QueryOf(*asked);
}

std::optional<std::vector<std::int64_t>> MailTextIndex::Candidates(SqliteConnection& connection, std::string_view text) {
    std::optional<Asked> asked = Ask(text);
    if (!asked) return std::nullopt;
    KeepRarePieces(connection, *asked);
    return IndexRows(connection, *asked, std::nullopt);
}

MailTextIndex::Narrowed MailTextIndex::CandidatesUpTo(SqliteConnection& connection, std::string_view text,
                                                      std::size_t limit) {
    std::optional<Asked> asked = Ask(text);
    if (!asked) return {};
    KeepRarePieces(connection, *asked);
    Narrowed narrowed;
    narrowed.Ids = IndexRows(connection, *asked, limit);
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
    std::optional<Asked> asked = Ask(longest);
    if (!asked) return std::nullopt;
    KeepRare(connection, *asked);
    return IndexRows(connection, *asked, std::nullopt);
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
