#pragma once
// Changes of an IMAP account's folder tree and the emptying of its trash and junk, each over a
// connection of its own, with the store kept in step: a folder renamed, moved (below another folder or
// to the top), put in the trash or brought back from it is remapped in the store at once (RENAME keeps
// the folder's UIDVALIDITY and UIDs); a new folder is learnt at the next synchronisation; the trash is
// emptied by UID EXPUNGE (RFC 4315) of exactly the messages the user saw, the junk moved to the trash
// (MOVE, RFC 6851) with the store re-keyed from COPYUID.
//
// Refusals come before the server is changed: invalid operation, not supported, unauthorised access or
// invalid data without text; a bad name is an ArgumentException (with "Nom de dossier invalide." for a
// new folder). A key whose UIDVALIDITY or folder is not the server folder's refuses the whole emptying
// before anything is flagged: such a UID no longer designates the message the user saw. Server failures
// and cancellation pass unchanged; batches already done stay done.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "mail/ImapClient.h"
#include "mail/SyncStore.h"
#include "store/MailFolder.h"

namespace tarnwick {

class MailTransport;

class FolderOperations {
public:
    // Every STORE, UID EXPUNGE and MOVE of an emptying carries at most this many UIDs.
    static constexpr std::size_t Batch = 250;
    // Receives the number of messages removed (or moved) so far, after each batch.
    using Progress = std::function<void(int)>;

    explicit FolderOperations(const MailTransport& transport);

    // One change of an ordinary folder, chosen by the arguments: a new name (rename in place); a
    // destination parent (move; an empty parent path, or toTopLevel, is the top level); the trash
    // (move into it) or the trash with restore (back to the top level); deletePermanently (a Gmail label
    // without sublabels, deleted; the next synchronisation drops it from the store).
    void RenameFolder(FolderOperationsStore& store, const MailFolder& folder, const std::string& newName,
                      const std::optional<MailFolder>& trash, bool restore, std::stop_token stop,
                      const std::optional<MailFolder>& destination, bool toTopLevel,
                      bool deletePermanently) const;
    // Creates a folder named name below parentPath (empty: the top of the personal namespace).
    void CreateChild(const std::string& parentPath, const std::string& name, std::stop_token stop) const;
    // Deletes the trash's messages: keys is the store's snapshot of the folder, as many as its Total.
    // The store is left to the caller's refresh of the folder. A server without UIDPLUS:
    // FeatureMissingException, before anything changes.
    void EmptyTrash(FolderOperationsStore& store, const MailFolder& trash,
                    const std::vector<std::string>& keys, std::stop_token stop,
                    const Progress& progress = {}) const;
    // Moves the junk folder's messages to the trash (a server without MOVE: copies, marks and expunges
    // them as every move does) and re-keys them in the store, or refreshes both folders when the
    // server did not say where every message went.
    void EmptyJunk(FolderOperationsStore& store, const MailFolder& junk, const MailFolder& trash,
                   const std::vector<std::string>& keys, std::stop_token stop,
                   const Progress& progress = {}) const;

private:
    // The pre-connection checks shared by both emptyings.
    void CheckSnapshot(const FolderOperationsStore& store, const MailFolder& folder,
                       const std::vector<std::string>& keys) const;
    const MailTransport& transport_;
    const Profile& profile_;
};

}  // namespace tarnwick
