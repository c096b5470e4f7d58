/*
 * Carries out folder changes and the emptying of trash and junk on the IMAP server, then brings
 * the store into line. Each public operation logs in on its own client, after checks against the
 * store where it has one. It then looks the folders up again on the server, because the store's
 * record may be out of date, and only after that sends the command that changes something. The
 * helpers above the class turn paths into server folders, names into full paths and stored keys
 * into UIDs, and throw when one does not fit. Emptyings work through the UIDs in batches, so a
 * failure or cancellation part way leaves the earlier batches done.
 */
#include "mail/FolderOperations.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "accounts/GoogleMail.h"
#include "mail/FolderSync.h"
#include "mail/ImapFetch.h"
#include "mail/ImapFolders.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "store/MessageKey.h"
#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

// Compares account, view and path only, so a caller's copy whose other fields (such as Total) have
// since changed still counts as known.
bool Lists(const std::vector<MailFolder>& known, const MailFolder& folder) {
    return std::any_of(known.begin(), known.end(), [&](const MailFolder& k) {
        return k.Account == folder.Account && k.View == folder.View && k.Path == folder.Path;
    });
}

// The root of the first personal namespace, as a parent of new folders: its full name is the
// namespace's prefix without the trailing delimiter (empty on most servers).
ServerFolder NamespaceRoot(ImapClient& client, std::stop_token stop) {
    const std::vector<ImapNamespace> spaces = PersonalNamespaces(client, stop);
    if (spaces.empty()) throw InvalidOperationException();
    ServerFolder root;
    root.FullName = spaces.front().Prefix;
    root.Delimiter = spaces.front().Delimiter;
    if (root.Delimiter == '\0') {
        // A server without NAMESPACE: LIST "" "" answers with the hierarchy delimiter alone.
        const std::vector<ServerFolder> top = ListMatching(client, "", stop);
        if (!top.empty()) root.Delimiter = top.front().Delimiter;
    }
    // PathUnder puts the delimiter back: prefix "INBOX." becomes "INBOX", and a folder "Work" then
    // gets "INBOX.Work" rather than "INBOX..Work".
    if (root.Delimiter != '\0' && root.FullName.ends_with(root.Delimiter)) root.FullName.pop_back();
    return root;
}

// The folder as the server lists it, with the personal namespace it lies under, so that its kind is
// read as the synchronisation reads it ("INBOX.Sent" is Sent where the namespace is "INBOX."). The
// namespaces are asked only for a folder whose kind its name and attributes do not already give.
std::optional<ServerFolder> FindKinded(ImapClient& client, const std::string& path, std::stop_token stop) {
    std::optional<ServerFolder> folder = FindFolder(client, path, stop);
    if (folder && !MailTransport::Kind(*folder) && client.Has("NAMESPACE"))
        for (const ImapNamespace& ns : PersonalNamespaces(client, stop))
            if (!ns.Prefix.empty() && folder->FullName.starts_with(ns.Prefix)) {
                // The first namespace whose prefix fits wins. An empty prefix is passed over,
                // since every name starts with it and it would say nothing about the kind.
                folder->Namespace = ns.Prefix;
                break;
            }
    return folder;
}

// For callers that cannot go on without the folder: a missing one becomes
// InvalidOperationException. The emptyings call FindKinded directly, because they report a missing
// folder as not supported.
ServerFolder Existing(ImapClient& client, const std::string& path, std::stop_token stop) {
    std::optional<ServerFolder> folder = FindKinded(client, path, stop);
    if (!folder) throw InvalidOperationException();
    return std::move(*folder);
}

// A new last name under parent: text, without control characters or the parent's delimiter. The full
// path it makes under parent.
std::string PathUnder(const ServerFolder& parent, const std::string& name, const char* refusal) {
    // A delimiter inside the name would create a level of its own: "a/b" under a parent with '/'
    // would be a folder b inside a. The refusal text is the caller's, empty for a rename.
    if (IsWhiteSpace(name) || !IsValidUtf8(name) || HasControlCharacter(name) ||
        (parent.Delimiter != '\0' && name.find(parent.Delimiter) != std::string::npos))
        throw ArgumentException(refusal);
    // At the top of an empty namespace the name stands alone, without a leading delimiter.
    return parent.FullName.empty() ? name : parent.FullName + parent.Delimiter + name;
}

// The keys as UIDs of the open folder, in key order. Each key must be exactly the folder's key of a
// message under the folder's current UIDVALIDITY: a key of another validity or folder would name
// another message (or none), so it refuses the whole operation.
std::vector<std::uint32_t> UidsOf(const MailFolder& folder, std::uint32_t validity,
                                  const std::vector<std::string>& keys) {
    std::vector<std::uint32_t> uids;
    uids.reserve(keys.size());
    for (const std::string& key : keys) {
        const std::optional<MessageKey> parsed = MessageKey::Parse(key);
        // IMAP UIDs start at 1, so 0 names no message. A single bad key throws before a UID is
        // returned, and both emptyings call this before their first change.
        if (!parsed || parsed->Uid == 0 || parsed->Validity != validity || parsed->Path != folder.Path)
            throw InvalidDataException();
        uids.push_back(parsed->Uid);
    }
    return uids;
}

// Calls f with consecutive views of at most Batch UIDs: 600 UIDs give 250, 250 and 100, and an
// empty list gives no call. Cancellation is looked at before each batch, so f is not started once
// a stop was requested. The views point into uids and must not outlive the call.
template <class F>
void InBatches(const std::vector<std::uint32_t>& uids, std::stop_token stop, F&& f) {
    const std::span<const std::uint32_t> all(uids);
    for (std::size_t at = 0; at < all.size(); at += FolderOperations::Batch) {
        ThrowIfCancelled(stop);
        f(all.subspan(at, std::min(FolderOperations::Batch, all.size() - at)));
    }
}

}  // namespace

// Both members are references, so the transport must outlive this object.
FolderOperations::FolderOperations(const MailTransport& transport)
    : transport_(transport), profile_(transport.Profile()) {}

// The arguments are tried in a fixed order: deletePermanently, then a destination or the top
// level, then restore, then a rename in place when no trash is given, else the move into the
// trash. All but the deletion end in the same RENAME and differ only in the parent and last name
// they compute.
void FolderOperations::RenameFolder(FolderOperationsStore& store, const MailFolder& folder,
                                    const std::string& newName, const std::optional<MailFolder>& trash,
                                    bool restore, std::stop_token stop,
                                    const std::optional<MailFolder>& destination, bool toTopLevel,
                                    bool deletePermanently) const {
    const bool gmail = GoogleMail::Matches(profile_);
    if (profile_.Pop) throw InvalidOperationException();
    // Gmail labels are not moved to a trash: deleting one is the delete-permanently case.
    if (gmail && (folder.GoogleSystem() || trash)) throw InvalidOperationException();
    if (folder.View < FolderSlot::User || !store.Holds(folder.Account, profile_))
        throw InvalidOperationException();
    if (trash && (trash->Account != folder.Account || trash->View != FolderSlot::Trash))
        throw InvalidOperationException();
    const std::vector<MailFolder> known = store.Folders();
    if (!Lists(known, folder)) throw InvalidOperationException();
    // RENAME takes the folders below along, so a special folder lying under this one would change
    // its path as well.
    if (std::any_of(known.begin(), known.end(),
                    [&](const MailFolder& k) { return k.View < FolderSlot::User && k.IsBelow(folder); }))
        throw InvalidOperationException();

    ImapClient client;
    transport_.Login(client, false, stop);
    const ServerFolder server = Existing(client, folder.Path, stop);
    // The store's view does not settle this alone: the synchronisation passes a kind only for the
    // first folder it meets of that kind, so a second Sent folder can be recorded as an ordinary
    // one.
    if (MailTransport::Kind(server)) throw InvalidOperationException();
    for (const char* attribute : {"\\Noselect", "\\NonExistent", "\\All", "\\Flagged", "\\Important"})
        if (HasAttribute(server, attribute)) throw InvalidOperationException();

    if (deletePermanently) {
        if (!gmail || !client.Has("X-GM-EXT-1") ||
            std::any_of(known.begin(), known.end(), [&](const MailFolder& k) { return k.IsBelow(folder); }))
            throw InvalidOperationException();
        // The store was already asked for sublabels; this finds those created since the last
        // synchronisation. The trailing delimiter keeps the listing to names below the label:
        // "Work/" does not match "Workshop".
        if (server.Delimiter != '\0' &&
            !ListFolders(client, server.FullName + server.Delimiter, stop).empty())
            throw InvalidOperationException();
        DeleteMailbox(client, server.FullName, stop);
        client.Disconnect(stop);
        return;
    }

    ServerFolder parent;
    // Moves keep the last name the folder has on the server; only a rename in place uses newName.
    std::string name = LeafName(server);
    if (destination || toTopLevel) {
        const bool top = toTopLevel || destination->Path.empty();
        // For the top level the target is a copy of the folder itself with an empty path, so
        // CanMoveTo sees the same account. Such a target is not looked up among the known folders.
        MailFolder target = top ? folder : *destination;
        if (top) target.Path.clear();
        if (!folder.CanMoveTo(target, gmail) || (!top && !Lists(known, target)))
            throw InvalidOperationException();
        parent = top ? NamespaceRoot(client, stop)
                     : Existing(client, target.View == FolderSlot::Inbox ? "INBOX" : target.Path, stop);
        // Without a hierarchy delimiter, or with \Noinferiors, the server cannot hold a folder
        // below this parent.
        if (parent.Delimiter == '\0' || HasAttribute(parent, "\\Noinferiors"))
            throw InvalidOperationException();
        if (!top) {
            const bool inbox = target.View == FolderSlot::Inbox;
            // The parent must still be on the server what the store says: the INBOX, or a folder
            // without any kind. One that has become a Trash or Sent folder is refused.
            if (parent.FullName != target.Path ||
                MailTransport::Kind(parent) != (inbox ? std::optional(FolderSlot::Inbox) : std::nullopt))
                throw InvalidOperationException();
        }
    } else if (restore) {
        // Restoring puts the folder at the top of the personal namespace, whatever its parent was
        // before it went into the trash.
        if (!trash || !folder.IsBelow(*trash)) throw InvalidOperationException();
        parent = NamespaceRoot(client, stop);
    } else if (!trash) {
        parent = ParentOf(server);
        name = newName;
    } else {
        // Refuses a folder that is already in the trash, and one that contains the trash, which
        // would end up below itself.
        if (folder.IsBelow(*trash) || trash->IsBelow(folder)) throw InvalidOperationException();
        parent = Existing(client, trash->Path, stop);
        if (MailTransport::Kind(parent) != FolderSlot::Trash) throw InvalidOperationException();
    }

    const std::string path = PathUnder(parent, name, "");
    // The folder itself is among the known ones, so renaming "Work" to "Work" is refused here too.
    if (std::any_of(known.begin(), known.end(),
                    [&](const MailFolder& k) { return k.Account == folder.Account && k.Path == path; }))
        throw ArgumentException();
    RenameMailbox(client, server.FullName, path, stop);
    // Runs only once the server has accepted the RENAME, since a refusal throws before it. It
    // comes before the disconnect so that a failure while logging out cannot leave the store with
    // the old path.
    store.RemapFolder(folder, path, trash.has_value() && !restore);
    client.Disconnect(stop);
}

void FolderOperations::CreateChild(const std::string& parentPath, const std::string& name,
                                   std::stop_token stop) const {
    ImapClient client;
    transport_.Login(client, false, stop);
    const ServerFolder parent =
        parentPath.empty() ? NamespaceRoot(client, stop) : Existing(client, parentPath, stop);
    // The name can be checked only after the login, because the delimiter it must not contain
    // comes from the parent as the server lists it.
    CreateMailbox(client, PathUnder(parent, name, mailtext::BadFolderName), stop);
    client.Disconnect(stop);
}

// With a Total of 12, 11 or 13 keys are refused. A negative Total counts as 0, and as empty keys
// are refused as well, an empty folder never gets as far as a connection.
void FolderOperations::CheckSnapshot(const FolderOperationsStore& store, const MailFolder& folder,
                                     const std::vector<std::string>& keys) const {
    // The user empties what was shown, nothing more and nothing less.
    if (!store.Holds(folder.Account, profile_) || keys.empty() ||
        keys.size() != static_cast<std::size_t>(std::max(folder.Total, 0)))
        throw InvalidOperationException();
}

void FolderOperations::EmptyTrash(FolderOperationsStore& store, const MailFolder& trash,
                                  const std::vector<std::string>& keys, std::stop_token stop,
                                  const Progress& progress) const {
    if (trash.View != FolderSlot::Trash) throw InvalidOperationException();
    CheckSnapshot(store, trash, keys);

    ImapClient client;
    transport_.Login(client, false, stop);
    const std::optional<ServerFolder> server = FindKinded(client, trash.Path, stop);
    if (!server || MailTransport::Kind(*server) != FolderSlot::Trash) throw NotSupportedException();
    // Without UID EXPUNGE the only expunge there is would also remove what other clients marked deleted.
    if (!client.Has("UIDPLUS")) throw FeatureMissingException(mailtext::EmptyingTrash, "UIDPLUS");
    const ImapMailbox box = client.Open(trash.Path, false, stop);
    if (box.ReadOnly) throw NotSupportedException();
    // Every key is checked before the first batch is flagged, so a stale snapshot leaves the trash
    // untouched.
    const std::vector<std::uint32_t> uids = UidsOf(trash, box.UidValidity, keys);

    int removed = 0;
    InBatches(uids, stop, [&](std::span<const std::uint32_t> batch) {
        // UID EXPUNGE removes only messages that are marked \Deleted and named in its set, so the
        // mark must come first. Doing both per batch means an interruption leaves at most one
        // batch marked but not removed.
        StoreFlag(client, batch, "\\Deleted", true, stop);
        ExpungeUids(client, batch, stop);
        // Counts the UIDs asked for, including those of messages another client had already
        // removed.
        removed += static_cast<int>(batch.size());
        if (progress) progress(removed);
    });
    client.Disconnect(stop);
}

void FolderOperations::EmptyJunk(FolderOperationsStore& store, const MailFolder& junk,
                                 const MailFolder& trash, const std::vector<std::string>& keys,
                                 std::stop_token stop, const Progress& progress) const {
    if (junk.View != FolderSlot::Junk || trash.View != FolderSlot::Trash || junk.Account != trash.Account ||
        junk.Path == trash.Path)
        throw InvalidOperationException();
    CheckSnapshot(store, junk, keys);

    ImapClient client;
    transport_.Login(client, false, stop);
    const std::optional<ServerFolder> junkFolder = FindKinded(client, junk.Path, stop);
    const std::optional<ServerFolder> trashFolder = FindKinded(client, trash.Path, stop);
    // A server without MOVE (Courier) gets the moves' copy, \Deleted and expunge (MoveMessages).
    if (!junkFolder || !trashFolder || MailTransport::Kind(*junkFolder) != FolderSlot::Junk ||
        MailTransport::Kind(*trashFolder) != FolderSlot::Trash)
        throw NotSupportedException();
    const ImapMailbox box = client.Open(junk.Path, false, stop);
    if (box.ReadOnly) throw UnauthorizedAccessException();
    const std::vector<std::uint32_t> uids = UidsOf(junk, box.UidValidity, keys);

    int moved = 0;
    // Old key to new key, gathered over all batches; its size later tells whether the server
    // accounted for every message.
    std::map<std::string, std::string> rekeyed;
    InBatches(uids, stop, [&](std::span<const std::uint32_t> batch) {
        const std::optional<MovedUids> answer = MoveMessages(client, batch, trash.Path, stop);
        moved += static_cast<int>(batch.size());
        if (progress) progress(moved);
        // Leaves only this batch's call: the messages are moved, but their new UIDs are unknown.
        // The later batches still run, and the shorter map leads to the refresh at the end.
        if (!answer || answer->Validity == 0) return;
        const std::set<std::uint32_t> sent(batch.begin(), batch.end());
        // Pairs with a zero UID, or for a message this batch did not send, are ignored, so they
        // cannot make the count below look complete.
        for (const auto& [from, to] : answer->Uids)
            if (from != 0 && to != 0 && sent.contains(from))
                rekeyed[MessageKey{box.UidValidity, from, junk.Path}.Text()] =
                    MessageKey{answer->Validity, to, trash.Path}.Text();
    });
    client.Disconnect(stop);

    // A set, so that a key given twice counts once, as it does in the map. With 300 keys and no
    // UIDs for the second batch, 250 differs from 300 and both folders are refreshed.
    const std::set<std::string> wanted(keys.begin(), keys.end());
    if (rekeyed.size() == wanted.size()) {
        try {
            store.MoveRows(junk.Account, FolderSlot::Junk, FolderSlot::Trash, rekeyed);
            return;
        } catch (const InvalidDataException&) {
            // A row changed meanwhile: the refresh below brings both folders to the server's state.
        }
    }
    // Logs in again on a connection of its own, which is why the client above is already
    // disconnected, and synchronises just these two folders.
    FolderSync(transport_).RefreshAffected(store, junk.Account, {junk.Path, trash.Path}, stop);
}

}  // namespace tarnwick
