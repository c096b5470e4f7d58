#pragma once
// The caches beside the message rows that spare trips to the mail server: the prepared document of a
// message ("mail_documents": its HTML and inline images; its text is the row's body), what the offline
// cache still lacks, the sender logo found in a cached document, and the volume that holds the database.
// A document is stored or handed back for a row only while the row's id, account and key all still
// match, so a message re-keyed or replaced meanwhile never gets another's document. Only server messages
// ("validity:uid" keys) are counted or listed as missing: POP3 and local rows keep their whole source.
// Failures are SqliteException.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Files.h"
#include "reader/MailDocument.h"
#include "store/DocumentItem.h"
#include "store/Header.h"
#include "store/MailFolder.h"
#include "store/StoreJob.h"

namespace tarnwick {

class DocumentCache : private StoreJob {
public:
    explicit DocumentCache(const ConnectionDescription& connection) : StoreJob(connection) {}

    // The stored document of the row (its id, account and key must all still match); for a POP3 row
    // without one, the document of its source, made anew and not stored.
    std::optional<MailDocument> GetDocument(const Header& row) const;
    // Stores the documents (and their text as the rows' body) in one transaction, skipping messages
    // deleted or re-keyed meanwhile; returns how many were stored.
    int StoreDocument(const Header& row, const MailDocument& document) const;
    int StoreDocuments(int account, const std::vector<DocumentItem>& items) const;
    // (message id, key) of the account's server messages without a document, in fetching order: folder
    // slot by slot, newest first.
    std::vector<std::pair<std::int64_t, std::string>> MissingDocuments(int account) const;
    // The data URL of an image of the row's document named like a logo or favicon, within size limits.
    std::optional<std::string> EmbeddedLogo(const Header& row) const;
    // The volume that holds the database, for the free space the offline cache must leave.
    Volume CacheDrive() const;
    // (server messages with a stored document, all server messages) of the account.
    std::pair<std::int64_t, std::int64_t> DocumentProgress(int account) const;
    // At most 50 keys, newest first, of the folder's messages with attachments that have neither their
    // source nor an index row; none for trash and junk.
    std::unordered_set<std::string> MissingAttachments(const MailFolder& folder) const;
    // Keys of the folder's messages with attachments that have no Gmail message id yet.
    std::unordered_set<std::string> MissingGmailFileIds(const MailFolder& folder) const;
};

}  // namespace tarnwick
