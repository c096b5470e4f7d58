#include "mail/MessageChanges.h"

#include "mail/ImapFetch.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "store/MessageKey.h"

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
    if (store == nullptr) return false;
    const auto& accounts = store->Accounts();
    return account >= 0 && account < static_cast<int>(accounts.size()) &&
           accounts[static_cast<std::size_t>(account)] == profile;
}

}  // namespace

MessageChanges::MessageChanges(const MailTransport& transport) : transport_(transport), profile_(transport.Profile()) {}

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
        if (!move && (row.Unread != first.Unread || row.Favorite != first.Favorite)) throw InvalidOperationException();
        if (key.Validity != firstKey.Validity) throw InvalidOperationException();
        uids.push_back(key.Uid);
    }
    if (move && first.Folder == FolderSlot::Inbox && target.Folder == FolderSlot::Archive &&
        MailTransport::GoogleAccount(profile_))
        throw NotSupportedException();  // Gmail's archive (the \Inbox label) is not made here

    ImapClient client;
    const ImapMailbox box = transport_.OpenMessageFolder(client, first.Real->Key, false, stop);
    bool done = !move;
    if (move) {
        if (!destination || destination->View != target.Folder || destination->Account != first.Account)
            throw MailMoveException(mailtext::NoDestination);
        if (!client.Has("MOVE")) throw MailMoveException(mailtext::NoMove);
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
                store->MoveRows(first.Account, first.Folder, destination->View, keys);
                done = true;
            }
        }
    } else {
        if (target.Unread != first.Unread) StoreFlag(client, uids, "\\Seen", !target.Unread, stop);
        if (target.Favorite != first.Favorite) StoreFlag(client, uids, "\\Flagged", target.Favorite, stop);
    }
    client.Disconnect(stop);
    return done;
}

}  // namespace tarnwick
