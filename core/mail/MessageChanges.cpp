#include "mail/MessageChanges.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "accounts/GoogleMail.h"
#include "mail/ImapFetch.h"
#include "mail/ImapFolders.h"
#include "mail/ImapUpload.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "store/MessageKey.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// The key of a server message; FormatException for any other text, ArgumentOutOfRangeException for a
// zero UID.
MessageKey ServerKey(const std::string& text) {
    auto key = MessageKey::Parse(text);
    if (!key) throw FormatException();
    if (key->Uid == 0) throw ArgumentOutOfRangeException();
    return std::move(*key);
}

bool StoreIsFor(const MessageChangesStore* store, int account, const Profile& profile) {
    return store != nullptr && store->Holds(account, profile);
}

// Calls f with each run of at most size consecutive elements.
template <class F>
void InChunks(std::span<const std::uint32_t> uids, std::size_t size, F&& f) {
    for (std::size_t at = 0; at < uids.size(); at += size)
        f(uids.subspan(at, std::min(size, uids.size() - at)));
}

// Waits, ending early (with OperationCanceledException) when the token is stopped.
void Pause(std::chrono::milliseconds pause, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, pause, [] { return false; });
    ThrowIfCancelled(stop);
}

}  // namespace

MessageChanges::MessageChanges(const MailTransport& transport)
    : transport_(transport), profile_(transport.Profile()) {}

bool MessageChanges::ChangeRemoteBatch(const std::vector<Header>& rows, const Header& target,
                                       const std::optional<MailFolder>& destination, std::stop_token stop,
                                       MessageChangesStore* store) const {
    if (rows.empty()) throw InvalidOperationException();
    const Header& first = rows.front();
    if (!first.Mailbox || !(*first.Mailbox == profile_) || first.Account != target.Account || !first.Real)
        throw InvalidOperationException();
    const bool move = first.Folder != target.Folder;

    // Every row is checked before the server is touched: a mixed batch changes nothing.
    const MessageKey firstKey = ServerKey(first.Real->Key);
    std::vector<std::uint32_t> uids;
    uids.reserve(rows.size());
    for (const Header& row : rows) {
        if (!row.Real || row.Account != first.Account || !row.Mailbox || !(*row.Mailbox == profile_) ||
            row.Folder != first.Folder)
            throw InvalidOperationException();
        const MessageKey key = ServerKey(row.Real->Key);
        if (key.Path != firstKey.Path) throw InvalidOperationException();
        if (!move && (row.Unread != first.Unread || row.Favorite != first.Favorite))
            throw InvalidOperationException();
        if (key.Validity != firstKey.Validity) throw InvalidOperationException();
        uids.push_back(key.Uid);
    }

    ImapClient client;
    ImapMailbox box;
    try {
        box = transport_.OpenMessageFolder(client, first.Real->Key, false, stop);
    } catch (const InvalidDataException&) {
        // The folder was rebuilt on the server: these UIDs may now name other messages. Nothing is
        // changed; the caller's refresh replaces the stale rows.
        client.Disconnect(stop);
        return false;
    }
    bool done = !move;
    const bool gmail = GoogleMail::Matches(profile_);
    if (first.Folder == FolderSlot::Inbox && target.Folder == FolderSlot::Archive && firstKey.Path == "INBOX" &&
        client.Has("X-GM-EXT-1") && (!destination || gmail)) {
        ArchiveGmail(client, box, uids, stop);
        if (StoreIsFor(store, first.Account, profile_)) {
            MergeBatch left;
            for (const Header& row : rows) left.Removed.push_back(row.Real->Key);
            store->Merge(MailFolder{first.Account, "INBOX", FolderSlot::Inbox, 0, 0, u'/', {}}, left);
            done = true;
        }
    } else if (move) {
        if (!destination || destination->View != target.Folder || destination->Account != first.Account)
            throw MailMoveException(mailtext::NoDestination);
        if (first.Folder == FolderSlot::Junk && destination->View == FolderSlot::Inbox && box.Keywords) {
            // Tells the server's filter the messages were not junk; a server that refuses keywords
            // still gets the move.
            try {
                StoreFlag(client, uids, "$Junk", false, stop);
                StoreFlag(client, uids, "$NotJunk", true, stop);
            } catch (const ImapCommandException&) {
            }
        }
        const std::optional<MovedUids> moved = MoveMessages(client, uids, destination->Path, stop);
        if (moved && StoreIsFor(store, first.Account, profile_)) {
            std::map<std::uint32_t, std::uint32_t> to(moved->Uids.begin(), moved->Uids.end());
            std::map<std::string, std::string> keys;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                auto at = to.find(uids[i]);
                if (at == to.end() || at->second == 0) break;
                keys[rows[i].Real->Key] = MessageKey{moved->Validity, at->second, destination->Path}.Text();
            }
            if (keys.size() == rows.size()) {
                try {
                    store->MoveRows(first.Account, first.Folder, destination->View, keys);
                    done = true;
                } catch (const InvalidDataException&) {
                    // The store changed meanwhile (a row went); the refresh puts the moved rows right.
                }
            }
        }
    } else {
        if (target.Unread != first.Unread) StoreFlag(client, uids, "\\Seen", !target.Unread, stop);
        if (target.Favorite != first.Favorite) StoreFlag(client, uids, "\\Flagged", target.Favorite, stop);
    }
    client.Disconnect(stop);
    return done;
}

void MessageChanges::ArchiveGmail(ImapClient& client, const ImapMailbox& inbox,
                                  std::vector<std::uint32_t> uids, std::stop_token stop) const {
    if (inbox.ReadOnly || !EqualsAsciiIgnoreCase(inbox.Path, "INBOX")) throw UnauthorizedAccessException();
    const std::uint32_t validity = inbox.UidValidity;
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

    std::optional<std::string> allMail;
    if (client.Has("MOVE") && (client.Has("SPECIAL-USE") || client.Has("XLIST")))
        for (const ServerFolder& folder : ListMatching(client, "*", stop))
            if (HasAttribute(folder, "\\All") && !EqualsAsciiIgnoreCase(folder.FullName, "INBOX") &&
                !HasAttribute(folder, "\\Trash") && !HasAttribute(folder, "\\Junk") &&
                !HasAttribute(folder, "\\NonExistent") && !HasAttribute(folder, "\\Noselect")) {
                allMail = folder.FullName;
                break;
            }
    InChunks(uids, GmailCheckChunk, [&](std::span<const std::uint32_t> chunk) {
        if (allMail)
            MoveMessages(client, chunk, *allMail, stop);
        else
            RemoveGmailLabel(client, chunk, "\\Inbox", stop);
    });

    InChunks(uids, GmailCheckChunk, [&](std::span<const std::uint32_t> chunk) {
        if (OpenValidity(client) != validity) throw InvalidDataException();
        const std::string among = "UID " + UidSetText(chunk);
        if (SearchWhere(client, among, stop).empty()) return;
        Pause(GmailRetryPause, stop);
        if (client.Open("INBOX", true, stop).UidValidity != validity ||
            !SearchWhere(client, among, stop).empty())
            throw MailMoveException(mailtext::GmailArchiveUnconfirmed);
    });
}

void MessageChanges::MarkFolderRead(const std::string& path, std::stop_token stop, bool read) const {
    ImapClient client;
    transport_.Login(client, false, stop);
    const ImapMailbox folder = client.Open(path, false, stop);
    if (folder.ReadOnly) throw UnauthorizedAccessException();
    const std::vector<std::uint32_t> uids =
        SearchWhere(client, read ? "UNSEEN UNDELETED" : "SEEN UNDELETED", stop);
    InChunks(uids, MarkChunk,
             [&](std::span<const std::uint32_t> chunk) { StoreFlag(client, chunk, "\\Seen", read, stop); });
    client.Disconnect(stop);
}

}  // namespace tarnwick
