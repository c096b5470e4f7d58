#pragma once
// The message rows of the profile database ("messages" and the attachment index beside them): inserting,
// changing flags, counting, reading the cached raw message, and applying one folder's batch of server
// state. A row is addressed by account, key and, where a caller holds one, its id: a row whose id has
// come to hold another key (re-keyed or replaced meanwhile) is never touched. Writes of several rows run
// in one transaction and are all or nothing; failures are SqliteException unless said otherwise.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accounts/Profile.h"
#include "base/Bytes.h"
#include "store/FilePart.h"
#include "store/Header.h"
#include "store/MailFolder.h"
#include "store/MergeBatch.h"
#include "store/MessageHeaders.h"
#include "store/MessageInfo.h"
#include "store/StoreJob.h"

namespace tarnwick {

class MessageCache : private StoreJob {
public:
    // accounts: the store's account list, read for the counters (owned by the caller, like connection).
    MessageCache(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    // Inserts one message; a key the account already has is left as it is (never overwritten).
    void Put(int account, const CachedMail& mail, FolderSlot folder) const;
    static void Put(SqliteConnection& connection, SqliteTransaction* transaction, int account,
                    const CachedMail& mail, FolderSlot folder);
    // Writes the row's flags and folder, or with a body only the body; a row whose id now holds another
    // key is not touched.
    // False when no stored row matched (its key changed meanwhile).
    bool Update(const Header& row, const std::optional<std::string>& body = std::nullopt) const;
    // The same on the caller's connection (inside its transaction, when it holds one).
    static bool Update(SqliteConnection& connection, const Header& row,
                       const std::optional<std::string>& body = std::nullopt);
    // Unread messages of the slot, one entry per account of the list.
    std::vector<int> UnreadCounts(FolderSlot folder) const { return Counts(folder, true); }
    // All messages of the slot kept in the store, one entry per account of the list.
    std::vector<int> MessageCounts(FolderSlot folder) const { return Counts(folder, false); }
    // The cached raw message of the row; InvalidDataException when there is none.
    Bytes LocalMessage(const Header& row) const;
    std::optional<MessageHeaders> LocalHeaders(const Header& row) const;
    // The whole messages of the account's local sent copies (Sent rows keyed "sent:"), oldest first: sent
    // messages whose server copy the Sent list has not shown yet.
    std::vector<Bytes> LocalSentCopies(int account) const;
    // Drops the local sent copies whose Message-ID a server row of the account's Sent folder carries (in
    // the header's "<...>" form or, as profiles of earlier versions kept it, bare); the number dropped.
    int DropFiledSentCopies(int account) const;
    // Applies a folder's batch all or nothing; returns the number of rows written.
    int Merge(const MailFolder& folder, const MergeBatch& batch) const;
    // Keys of at most 50 messages of the folder whose recipients are not known yet, newest first.
    std::unordered_set<std::string> MissingRecipients(const MailFolder& folder) const;
    // Attachment index rows of messages marked attached, inside the caller's transaction (no commit).
    // attachedIds, when given, holds the ids of rows known to be attached (just inserted), by key.
    static void IndexAttachments(
        SqliteTransaction& transaction, int account,
        const std::map<std::string, std::vector<FilePart>>& parts,
        const std::unordered_map<std::string_view, std::int64_t>* attachedIds = nullptr);
    // The message keys stored for an account.
    std::unordered_set<std::string> Keys(int account) const;
    // Those of the keys that no row of the account has, in their order.
    std::vector<std::string> Unstored(int account, const std::vector<std::string>& keys) const;

private:
    std::vector<int> Counts(FolderSlot folder, bool unreadOnly) const;
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
