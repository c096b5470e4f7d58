// The lists of what the offline caches still lack, and the counter of the offline body cache. Only
// server messages (keys "<validity>:<uid>...") take part: POP3 rows carry their source already.
#include "store/AccountCache.h"

namespace tarnwick {

std::pair<std::int64_t, std::int64_t> AccountCache::DocumentProgress(int account) const {
    SqliteConnection connection = Open();
    SqliteStatement s = connection.Prepare(
        "SELECT count(d.message_id),count(*) FROM messages m "
        "LEFT JOIN mail_documents d ON d.message_id=m.id "
        "WHERE m.account=$account AND m.remote GLOB '[0-9]*:[0-9]*'");
    s.Bind("$account", account);
    if (!s.Step()) return {0, 0};
    return {s.Int64(0), s.Int64(1)};
}

std::unordered_set<std::string> AccountCache::MissingAttachments(const MailFolder& folder) const {
    // Trash and junk are emptied rather than browsed: indexing them would only cost fetches.
    if (folder.View == FolderSlot::Trash || folder.View == FolderSlot::Junk) return {};
    SqliteConnection connection = Open();
    SqliteStatement s = connection.Prepare(
        "SELECT remote FROM messages m WHERE account=$a AND folder=$f AND attached=1 AND raw IS NULL "
        "AND NOT EXISTS (SELECT 1 FROM attachment_index_v1 WHERE message_id=m.id) "
        "ORDER BY stamp DESC,id DESC LIMIT 50");
    s.Bind("$a", folder.Account).Bind("$f", folder.View);
    std::unordered_set<std::string> keys;
    while (s.Step()) keys.insert(s.Text(0));
    return keys;
}

std::unordered_set<std::string> AccountCache::MissingGmailFileIds(const MailFolder& folder) const {
    SqliteConnection connection = Open();
    SqliteStatement s = connection.Prepare(
        "SELECT remote FROM messages m WHERE account=$a AND folder=$f AND attached=1 "
        "AND NOT EXISTS (SELECT 1 FROM gmail_file_ids_v1 WHERE message_id=m.id)");
    s.Bind("$a", folder.Account).Bind("$f", folder.View);
    std::unordered_set<std::string> keys;
    while (s.Step()) keys.insert(s.Text(0));
    return keys;
}

}  // namespace tarnwick
