#pragma once
// The attachment index and its listing: the names of the attachments of every account's mail, kept in
// "attachment_index_v1" and filled lazily (from the raw message of a downloaded row, in passes of at most
// 20, or from the server's body structure for one message), and the listing of the mail files page,
// newest first, 50 rows a page with a keyset cursor, one row per attachment.
//
// A request about one message carries its list row and touches only the stored row that is still
// exactly that message (same id, account, folder, key and date, of the same account profile): a row
// moved, re-keyed or of an account that changed meanwhile is left alone. Trash and junk are never
// indexed or listed. Every index write re-checks its row inside an immediate transaction and inserts
// without replacing, so passes running side by side add nothing twice. Failures are SqliteException
// unless said otherwise; transactions roll back and connections go back on every path.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/Profile.h"
#include "store/AttachmentCursor.h"
#include "store/AttachmentServer.h"
#include "store/Header.h"
#include "store/MailFile.h"
#include "store/StoreJob.h"

namespace tarnwick {

// The condition over the messages alias "m" that ties a query to one message (or to all), with its
// parameters, bound on the statement prepared from the text.
class MailFileScope {
public:
    // "1": every message.
    static MailFileScope All() { return MailFileScope("1"); }
    // "0": nothing (a sample row, trash or junk, or an account list that changed).
    static MailFileScope None() { return MailFileScope("0"); }
    // Exactly the stored row of this header.
    static MailFileScope Of(const Header& header);

    const std::string& Sql() const noexcept { return sql_; }
    // Binds the parameters the condition names (none for All and None).
    void Bind(SqliteStatement& statement) const;

private:
    struct Row {
        std::int32_t Id = 0, Account = 0;
        FolderSlot Folder = FolderSlot::Inbox;
        std::string Key;
        std::int64_t Stamp = 0;
    };
    explicit MailFileScope(std::string sql) : sql_(std::move(sql)) {}
    std::string sql_;
    std::optional<Row> row_;
};

class MailFiles : private StoreJob {
public:
    static constexpr int kPageSize = 50;
    static constexpr int kPassSize = 20;
    // Told of a listed row left out because its account index is not in the account list (the window
    // writes it to the diagnostic log): the message id and the account index.
    using LeftOut = std::function<void(std::int64_t id, std::int64_t account)>;

    MailFiles(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    // The scope of a request: all messages without a header; nothing for a header without a stored
    // summary, of trash or junk, or whose account profile is no longer the one the store holds at its
    // index; else that one row.
    MailFileScope FileScope(const Header* header) const;

    // Indexes the names of one server message that is attached, not downloaded and not indexed, from
    // the server's body structure; a structure without attachment parts gives the -1 marker, so the
    // message is not asked again. Nothing is written unless the whole list arrived, and nothing when
    // the row changed or was indexed meanwhile. ArgumentException ("source") without a header;
    // OperationCanceledException; the server's failures propagate.
    void IndexMessageFiles(const Header* header, const AttachmentServer& server, std::stop_token stop) const;
    // One pass over at most 20 downloaded, attached and unindexed messages of the scope, newest first:
    // each one's names from its raw text (read in place), the -1 marker when it has none or cannot be
    // parsed. Returns the number of messages examined. Work committed for earlier messages stays when
    // a later one fails or the pass is cancelled.
    int IndexLocalFiles(std::stop_token stop, const Header* header = nullptr) const;
    // One page of the listing: account -1 for every account; text filters on the file name, the sender's
    // name and address and the subject, letter case ignored (any non-empty text, blanks too); the page
    // after cursor, or the first. Without a header, the copies of one Gmail message in several labels
    // show once (the copy with names, else the downloaded one, else the inbox one, else the newest);
    // with one, the rows of that message alone.
    std::vector<MailFile> Files(int account, std::string_view text, const std::optional<AttachmentCursor>& cursor,
                                const Header* header, const LeftOut& leftOut = {}) const;
    // The statement a local pass reads its candidates with (for query plans), for one message or all.
    static std::string PassSql(bool oneMessage, std::string_view scope);
    // The statement Files runs (for query plans): with or without a text, folding or scoped to one row.
    static std::string FilesSql(bool text, bool fold, std::string_view scope);

private:
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
