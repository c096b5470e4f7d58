#pragma once
// The full-text index of the message texts the search reads (sender, address, subject, recipients, cc,
// body): an FTS5 table "mail_text_v1" of trigrams over the texts folded the way the search folds them
// (FoldUpperUnits), kept in step by triggers on "messages", so every write of those columns, whoever
// makes it, reindexes its row: at once it waits among the pending rows, which every search takes as
// candidates, and a background pass indexes it when writes pause. A merge's new rows are narrowed
// meanwhile by trigram lists the merge writes itself (IndexNew). The index only narrows: a row whose folded text holds the folded search
// text holds all of its trigrams, so the candidates are a superset of the matches, and the search's own
// match function still decides. Texts the trigrams cannot serve (fewer than three characters, NUL or
// malformed bytes) give no candidates and the search scans as before. Failures are SqliteException.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ConnectionDescription.h"
#include "store/Sqlite.h"

struct sqlite3;

namespace tarnwick {

// Trigrams the index names in at most Rows rows narrow a sender filter by themselves, and those of at
// most Few rows a frequent sender or a search text. Tests set them low; nothing else changes them.
struct MailTextRareBounds {
    std::int64_t Rows = 1000;
    std::int64_t Few = 4000;
};

class MailTextIndex {
public:
    MailTextIndex() = delete;

    // Defines mail_index_text(...), the folded text of its arguments as the index stores it, on a new
    // connection: the triggers call it on every write of a message.
    static void RegisterFunctions(sqlite3* db);
    // The table and its triggers; a database that had no index yet has all its messages wait for it.
    static void Install(SqliteConnection& connection);
    // Indexes up to limit waiting rows in one transaction; returns how many.
    static int CatchUp(SqliteConnection& connection, int limit);
    // A row a merge added, with the texts it wrote (sender, address, subject, recipients, cc, body;
    // none for NULL).
    struct NewRow {
        std::int64_t Id = 0;
        std::array<std::optional<std::string_view>, 6> Texts;
    };
    // Called by a merge, in its transaction, with the rows it added: writes their trigram lists as one
    // batch (TrigramPostings), so they no longer wait as candidates of every search. Fewer than
    // kFewestNew rows, rows at or below a kept batch's, or an id range that holds other rows too,
    // simply wait for the pass.
    static constexpr std::size_t kFewestNew = 64;
    static void IndexNew(SqliteConnection& connection, std::vector<NewRow> rows);
    // Asks the background pass to index the description's waiting rows once writes pause.
    static void Request(const ConnectionDescription& description);
    // Returns once no pass is waiting or running.
    static void Drain();
    // The FTS5 query of the search text's trigrams, or nothing when the index cannot serve the text.
    static std::optional<std::string> Query(std::string_view text);
    // The ids of every message whose texts may hold the search text, ascending; nothing when the index
    // cannot serve the text (the caller scans).
    static std::optional<std::vector<std::int64_t>> Candidates(SqliteConnection& connection, std::string_view text);
    // Candidates as above, unless the index names more than limit rows for the text: then More and no
    // list, and the index's answer was read only that far. A text it cannot serve gives neither.
    struct Narrowed {
        std::optional<std::vector<std::int64_t>> Ids;
        bool More = false;
    };
    static Narrowed CandidatesUpTo(SqliteConnection& connection, std::string_view text, std::size_t limit);
    // The candidates of a sender filter, which the search matches within "name address": those of its
    // longest word (the index keeps the name and the address apart), asked by a few of its trigrams that
    // few rows hold where it has such; nothing when no word can be served.
    static std::optional<std::vector<std::int64_t>> SenderCandidates(SqliteConnection& connection,
                                                                      std::string_view sender);
    using RareBounds = MailTextRareBounds;
    static inline RareBounds Rare{};
    // The ids both lists hold, ascending.
    static std::vector<std::int64_t> Both(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b);
    // The candidates as a JSON array for json_each.
    static std::string JsonList(const std::vector<std::int64_t>& ids);
};

}  // namespace tarnwick
