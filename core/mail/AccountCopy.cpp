#include "mail/AccountCopy.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "base/Encoding.h"
#include "mail/ImapFolders.h"
#include "mail/ImapUpload.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/ServerDrafts.h"
#include "mail/SpooledMessage.h"
#include "store/AccountCache.h"
#include "store/MessageKey.h"
#include "text/Case.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

bool SameServerAccount(const Profile& a, const Profile& b) {
    return a.Pop == b.Pop && EqualsIgnoreCase(a.Incoming.Host, b.Incoming.Host) && a.Incoming.Port == b.Incoming.Port &&
           a.Incoming.Login == b.Incoming.Login;
}

bool ProfileAt(const AccountCache& store, int account, const Profile& profile) {
    const auto& accounts = store.Accounts();
    return account >= 0 && static_cast<std::size_t>(account) < accounts.size() && accounts[account] == profile;
}

void Validate(const AccountCache& store, const std::vector<Header>& rows, const Profile& source,
              const Profile& destination, const MailFolder& folder) {
    if (rows.empty() || !ProfileAt(store, folder.Account, destination)) throw InvalidOperationException();
    const int account = rows.front().Account;
    if (account == folder.Account || !ProfileAt(store, account, source)) throw InvalidOperationException();
    for (const Header& row : rows)
        if (row.Account != account || !row.Mailbox || *row.Mailbox != source || !row.Real)
            throw InvalidOperationException();
    if (SameServerAccount(source, destination)) throw InvalidOperationException();
    if (folder.View == FolderSlot::Trash || folder.View == FolderSlot::Junk) throw InvalidOperationException();
    if (destination.Pop) {
        if (folder.View != FolderSlot::Inbox) throw InvalidOperationException();
        return;
    }
    const auto folders = store.Folders();
    const bool known = std::any_of(folders.begin(), folders.end(), [&](const MailFolder& f) {
        return f.Account == folder.Account && f.Path == folder.Path && f.View == folder.View;
    });
    if (!known) throw InvalidOperationException();
}

// Opens the folder at exactly this path for the appends (read-write: Courier refuses an APPEND into the
// folder the session holds read-only, "NO Current box is selected READ-ONLY."); NotSupportedException
// when the server names it otherwise. The INBOX is asked for by its own name.
ImapMailbox OpenExactly(ImapClient& client, const std::string& path, bool inbox, std::stop_token stop) {
    const auto found = FindFolder(client, inbox ? std::string("INBOX") : path, stop);
    if (!found || found->FullName != path) throw NotSupportedException(mailtext::NoDestination);
    return client.Open(path, false, stop);
}

Sha256Digest FingerprintOf(const Bytes& bytes) { return MailTransport::Fingerprint(ParsedMessage(bytes).get()); }

// The rows in groups of one source folder, groups in order of first appearance.
std::vector<std::pair<std::string, std::vector<const Header*>>> Groups(const std::vector<Header>& rows, bool pop) {
    std::vector<std::pair<std::string, std::vector<const Header*>>> groups;
    for (const Header& row : rows) {
        const std::string path = pop ? std::string() : MessageKey::PathOf(row.Real->Key);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == path; });
        if (it == groups.end()) it = groups.insert(groups.end(), {path, {}});
        it->second.push_back(&row);
    }
    return groups;
}

}  // namespace

void AccountCopy::CopyAcross(const AccountCache& store, const std::vector<Header>& rows,
                             const MailTransport& destination, const MailFolder& folder, const Progress& progress,
                             std::stop_token stop) const {
    EnsureMimeLibrary();
    const Profile& from = source_.Profile();
    const Profile& to = destination.Profile();
    Validate(store, rows, from, to, folder);

    // Both clients close with the call, whatever happens, without a goodbye.
    std::optional<ImapClient> target, origin;
    ImapMailbox open;
    if (!to.Pop) {
        target.emplace();
        destination.Login(*target, false, stop);
        open = OpenExactly(*target, folder.Path, folder.View == FolderSlot::Inbox, stop);
    }
    if (!from.Pop) {
        origin.emplace();
        source_.Login(*origin, false, stop);
    }

    int done = 0;
    for (const auto& [path, group] : Groups(rows, from.Pop)) {
        std::uint32_t validity = 0;
        if (!from.Pop) validity = origin->Open(path, true, stop).UidValidity;
        for (const Header* row : group) {
            ThrowIfCancelled(stop);
            Bytes raw;
            if (!from.Pop) {
                const std::string& key = row->Real->Key;
                if (!MessageKey::Server(key) || !MessageKey::OfValidity(key, validity)) throw InvalidDataException();
                auto fetched = FetchMessage(*origin, MessageKey::UidOf(key), stop);
                if (!fetched) throw InvalidDataException(mailtext::AnswerUnreadable);
                raw = std::move(*fetched);
            } else {
                try {
                    raw = store.LocalMessage(*row);
                } catch (const InvalidDataException&) {
                    throw ArgumentException();  // no stored raw message for this row
                }
            }
            MimeMessagePtr message = ParsedMessage(raw);
            raw = {};
            const SpooledMessage written(message.get(), false);
            const Sha256Digest& print = written.Digest();

            if (!to.Pop) {
                // Whether one of these messages of the destination is this one, by its fingerprint.
                auto holds = [&](const std::vector<std::uint32_t>& uids) {
                    for (const std::uint32_t uid : uids) {
                        const auto held = FetchMessage(*target, uid, stop);
                        if (held && FingerprintOf(*held) == print) return true;
                    }
                    return false;
                };
                // The messages of the destination that may be this one: those with its Message-Id or,
                // without one, of its size (the server stores exactly what was appended, so an earlier
                // run's copy, a redo after a kill or the same rows copied again, has this size and
                // this fingerprint).
                const char* id = g_mime_message_get_message_id(message.get());
                const bool withId = id != nullptr && *id != '\0';
                const bool searchable = withId || written.Size() < std::numeric_limits<std::uint32_t>::max();
                const auto candidates = [&]() -> std::vector<std::uint32_t> {
                    if (withId)
                        return SearchUids(
                            *target,
                            {.NotDeleted = true, .Header = std::pair{std::string("Message-ID"), std::string(id)}},
                            stop);
                    if (!searchable) return {};
                    return SearchUids(*target, {.NotDeleted = true, .Size = static_cast<std::uint32_t>(written.Size())},
                                      stop);
                };
                const auto found = candidates();
                const bool present = holds(found);
                // Another message carries this Message-Id there: appending would make two of them.
                if (withId && !found.empty() && !present) throw InvalidDataException();
                if (!present) {
                    const UploadFlags flags{.Seen = !row->Unread,
                                            .Flagged = row->Favorite,
                                            .Draft = folder.View == FolderSlot::Drafts};
                    const auto stored = Append(*target, folder.Path, written, flags,
                                               InternalDate{row->Real->Date, 0}, stop);
                    Noop(*target, stop);
                    if (stored) {
                        if (stored->Uid == 0 || stored->Validity != open.UidValidity) throw InvalidDataException();
                        const auto back = FetchMessage(*target, stored->Uid, stop);
                        if (!back || FingerprintOf(*back) != print) throw InvalidDataException();
                    } else if (target->Has("UIDPLUS") || !searchable || !holds(candidates())) {
                        // Without UIDPLUS (Courier, older servers) the answer names no copy: it is
                        // found in the open folder the way an earlier run's is, and read back.
                        throw InvalidDataException();
                    }
                }
            } else {
                auto bytes = std::make_shared<const Bytes>(written.All());
                CachedMail copy;
                copy.Info = *row->Real;
                copy.Info.Key = "copy:" + HexUpper(print);
                copy.Name = row->Sender;
                copy.Subject = row->Subject;
                copy.Unread = row->Unread;
                copy.Starred = row->Favorite;
                copy.Original = bytes;
                store.Put(folder.Account, copy, FolderSlot::Inbox);
                Header stored;
                stored.Account = folder.Account;
                stored.Folder = FolderSlot::Inbox;
                stored.Real = copy.Info;
                if (FingerprintOf(store.LocalMessage(stored)) != print) throw InvalidDataException();
            }
            ++done;
            if (progress) progress(done);
        }
    }
}

}  // namespace tarnwick
