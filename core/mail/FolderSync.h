#pragma once
// Folder synchronisation of an IMAP account: brings the store's copy in line with the server over one
// connection. It lists and registers the folders, then per folder adds new messages (newest first,
// merged 100 at a time so that an interrupted first run keeps what it fetched), refreshes flags, fills in
// what stored rows lack and drops vanished messages; it drops folders the server no longer lists.
// Folders the server refuses, or answers for unreadably as a whole, are skipped and reported at the end
// as FolderSyncException; a single message described unreadably is left out of its chunk and counted.
// Any other failure (login, connection, store) ends the run, keeping what was merged.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "accounts/Profile.h"
#include "base/Errors.h"
#include "mail/SyncStore.h"
#include "store/MessageInfo.h"

namespace tarnwick {

namespace synctext {
inline constexpr const char* NotSynced = "Dossiers non synchronisés · ";
inline constexpr const char* NotFound = "Dossier introuvable";
}  // namespace synctext

// The failure of a folder synchronisation that the window shows as such: some folders could not be
// read (their paths, in the order they failed), or a folder asked for is not on the server (no paths).
class FolderSyncException : public Exception {
public:
    explicit FolderSyncException(std::optional<std::string> folders,
                                 std::source_location where = std::source_location::current())
        : Exception(std::string(synctext::NotSynced) + (folders ? *folders : synctext::NotFound), where),
          folders_(std::move(folders)) {}
    std::string_view name() const noexcept override { return "FolderSyncException"; }
    const std::optional<std::string>& Folders() const noexcept { return folders_; }

private:
    std::optional<std::string> folders_;
};

class MailTransport;

// The messages a synchronisation added to the INBOX, kept for the inbox filing rules.
struct InboxArrivals {
    bool Present = false;
    std::vector<CachedMail> Mails;
    std::int32_t Account = 0;
    std::uint32_t Validity = 0;
    std::uint32_t LastUid = 0;
};

// What one synchronisation brought.
struct FolderSyncResult {
    std::int32_t Added = 0;      // new messages, all folders read
    // The INBOX's new messages, when the INBOX was read and the store did not change during the run.
    InboxArrivals Arrivals;
    std::string NewSender;       // the name shown for the newest INBOX arrival, for the check's notice
    std::int32_t NewUnread = 0;  // the unread INBOX arrivals
    // Folders whose answers described some messages unreadably, with how many were left out (they are
    // asked again by the next run), for the caller's diagnostic log.
    std::vector<std::pair<std::string, std::size_t>> Unreadable;
};

class FolderSync {
public:
    struct Options {
        // Where the server announces CONDSTORE or QRESYNC, each folder's HIGHESTMODSEQ is kept: an
        // unchanged folder is skipped and a changed one asks for the flags changed since. Off: every
        // folder is read whole, as on a server without them. The store ends the same either way.
        bool ChangedSince = true;
    };
    explicit FolderSync(const MailTransport& transport) : FolderSync(transport, Options{}) {}
    FolderSync(const MailTransport& transport, Options options);

    // Synchronises the account. known: the account's stored keys (none: read from the store when a
    // folder first needs them). only: the folder paths to read (none: all). beforeEach runs before every
    // folder; true means the store changed meanwhile (the known keys are re-read and the end-of-run
    // steps skipped, arrivals included).
    FolderSyncResult SyncFolders(FolderSyncStore& store, int account, std::optional<std::unordered_set<std::string>> known,
                                 std::stop_token stop, const std::optional<std::set<std::string>>& only = std::nullopt,
                                 const std::function<bool()>& beforeEach = {}) const;
    // SyncFolders of the given folders only, with the account's stored keys. InvalidOperationException for
    // a POP3 account, another account's store index or no folders.
    FolderSyncResult RefreshAffected(FolderSyncStore& store, int account, const std::set<std::string>& folders,
                                     std::stop_token stop) const;

private:
    const MailTransport& transport_;
    const Profile& profile_;
    Options options_;
};

}  // namespace tarnwick
