// The caches beside the message rows that spare trips to the mail server: the prepared document of a
// message (its text, HTML and inline images), what the offline cache still lacks, the sender logo
// found in a cached document, and the volume that holds the database.
//
// Only server messages ("validity:uid" keys) are counted or listed as missing: POP3 and local rows
// keep their whole source, from which a document is made when it is asked for.
#include "store/DocumentCache.h"

#include "base/Errors.h"
#include "reader/InlineImageJson.h"

namespace tarnwick {

std::optional<MailDocument> DocumentCache::GetDocument(const Header& row) const {
    if (!row.Real) return std::nullopt;
    SqliteConnection connection = Open();
    // Id, account and key must all match: a row that was re-keyed or replaced never gets the
    // document of the message that held its place.
    SqliteStatement stored = connection.Prepare(
        "SELECT d.html,d.images,m.body FROM messages m JOIN mail_documents d ON m.id=d.message_id\r\n"
        "WHERE m.id=$id AND m.account=$account AND m.remote=$key");
    stored.Bind("$id", row.Id).Bind("$account", row.Account).Bind("$key", row.Real->Key);
    if (stored.Step()) {
        MailDocument document;
        document.Text = stored.OptionalText(2).value_or("");
        document.Html = stored.OptionalText(0);
        if (auto images = InlineImageJson::Read(stored.Text(1))) document.Images = std::move(images);
        return document;
    }
    if (!row.Mailbox || !row.Mailbox->Pop) return std::nullopt;
    // A POP3 message keeps its source: its document is made again each time, never stored.
    SqliteStatement raw = connection.Prepare("SELECT raw FROM messages WHERE id=$id AND account=$account AND remote=$key");
    raw.Bind("$id", row.Id).Bind("$account", row.Account).Bind("$key", row.Real->Key);
    if (!raw.Step() || raw.IsNull(0)) return std::nullopt;
    return MailDocument::FromSource(raw.BlobView(0));
}

int DocumentCache::StoreDocument(const Header& row, const MailDocument& document) const {
    if (!row.Real) return 0;
    return StoreDocuments(row.Account, {{row.Real->Key, document, row.Id}});
}

int DocumentCache::StoreDocuments(int account, const std::vector<DocumentItem>& items) const {
    if (items.empty()) return 0;
    // The image text is made before the write lock is taken: the transaction holds only the writes.
    std::vector<std::string> images;
    images.reserve(items.size());
    for (const DocumentItem& item : items) images.push_back(InlineImageJson::Write(item.Document.Images.get()));

    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement body =
        connection.Prepare("UPDATE messages SET body=$text WHERE id=$id AND account=$account AND remote=$key");
    SqliteStatement document =
        connection.Prepare("INSERT OR REPLACE INTO mail_documents(message_id,html,images) VALUES ($id,$html,$images)");
    int stored = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const DocumentItem& item = items[i];
        body.Reset();
        body.Bind("$text", item.Document.Text).Bind("$id", item.Id).Bind("$account", account).Bind("$key", item.Key);
        // A message deleted or re-keyed meanwhile is skipped: the caller learns it from the count.
        if (body.Run() != 1) continue;
        document.Reset();
        document.Bind("$id", item.Id).Bind("$html", item.Document.Html).Bind("$images", images[i]);
        stored += document.Run();
    }
    transaction.Commit();
    return stored;
}

std::pair<std::int64_t, std::int64_t> DocumentCache::DocumentProgress(int account) const {
    SqliteConnection connection = Open();
    SqliteStatement s = connection.Prepare(
        "SELECT count(d.message_id),count(*) FROM messages m "
        "LEFT JOIN mail_documents d ON d.message_id=m.id "
        "WHERE m.account=$account AND m.remote GLOB '[0-9]*:[0-9]*'");
    s.Bind("$account", account);
    if (!s.Step()) return {0, 0};
    return {s.Int64(0), s.Int64(1)};
}

std::unordered_set<std::string> DocumentCache::MissingAttachments(const MailFolder& folder) const {
    // Trash and junk are emptied rather than browsed: indexing them would only cost fetches.
    if (folder.View == FolderSlot::Trash || folder.View == FolderSlot::Junk) return {};
    SqliteConnection connection = Open();
    SqliteStatement s = connection.Prepare(
        "SELECT m.remote FROM attachments_wanted_v1 w INDEXED BY attachments_wanted_order_v1 JOIN messages m ON "
        "m.id=w.message_id WHERE w.account=$a AND w.folder=$f ORDER BY w.stamp DESC,w.message_id DESC LIMIT 50");
    s.Bind("$a", folder.Account).Bind("$f", folder.View);
    std::unordered_set<std::string> keys;
    while (s.Step()) keys.insert(s.Text(0));
    return keys;
}

std::unordered_set<std::string> DocumentCache::MissingGmailFileIds(const MailFolder& folder) const {
    SqliteConnection connection = Open();
    SqliteStatement s = connection.Prepare(
        "SELECT remote FROM messages m WHERE account=$a AND folder=$f AND attached=1 "
        "AND NOT EXISTS (SELECT 1 FROM gmail_file_ids_v1 WHERE message_id=m.id)");
    s.Bind("$a", folder.Account).Bind("$f", folder.View);
    std::unordered_set<std::string> keys;
    while (s.Step()) keys.insert(s.Text(0));
    return keys;
}

std::vector<std::pair<std::int64_t, std::string>> DocumentCache::MissingDocuments(int account) const {
    SqliteConnection connection = Open();
    // Folder by folder (inbox first, user folders last), newest first within a folder.
    SqliteStatement rows = connection.Prepare(
        "SELECT m.id,m.remote FROM messages m\r\n"
        "WHERE m.account=$account AND m.remote GLOB '[0-9]*:[0-9]*'\r\n"
        "  AND NOT EXISTS (SELECT 1 FROM mail_documents d WHERE d.message_id=m.id)\r\n"
        "ORDER BY m.folder,m.stamp DESC,m.id DESC");
    rows.Bind("$account", account);
    std::vector<std::pair<std::int64_t, std::string>> missing;
    while (rows.Step()) missing.emplace_back(rows.Int64(0), rows.Text(1));
    return missing;
}

std::optional<std::string> DocumentCache::EmbeddedLogo(const Header& row) const {
    SqliteConnection connection = Open();
    // The size limits keep a huge document or image from being read for a sender picture.
    SqliteStatement logo = connection.Prepare(
        "SELECT img.value FROM mail_documents d, json_each(d.images) img\r\n"
        "WHERE d.message_id=$id AND length(d.images)<2000000\r\n"
        "  AND (img.key LIKE '%logo%' OR img.key LIKE '%favicon%')\r\n"
        "  AND length(img.value)<700000 LIMIT 1");
    logo.Bind("$id", row.Id);
    if (!logo.Step() || logo.Type(0) != 3) return std::nullopt;
    return logo.Text(0);
}

Volume DocumentCache::CacheDrive() const {
    return Volume(fs::absolute(connection_.DataSource).parent_path());
}

}  // namespace tarnwick
