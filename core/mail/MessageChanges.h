#pragma once
// One homogeneous batch of message changes applied to one IMAP folder over its own connection: flags
// (UID STORE) or a move (UID MOVE, RFC 6851), with the store's rows brought to the server's new keys
// when the answer names them (COPYUID, RFC 4315).
#include <optional>
#include <stop_token>
#include <vector>

#include "accounts/Profile.h"
#include "mail/SyncStore.h"
#include "store/Header.h"
#include "store/MailFolder.h"

namespace tarnwick {

class MailTransport;

class MessageChanges {
public:
    explicit MessageChanges(const MailTransport& transport);

    // The old rows (one folder, one UIDVALIDITY, one account; for flag changes one flag state) take the
    // target row's folder (a move into destination) or flags. True when the store already shows the
    // server's new state (flags only, or a move whose new UIDs the server reported and the store
    // followed); false when the caller must re-read the folders. A batch that breaks these rules fails
    // before any command changes the server.
    bool ChangeRemoteBatch(const std::vector<Header>& rows, const Header& target,
                           const std::optional<MailFolder>& destination, std::stop_token stop,
                           MessageChangesStore* store = nullptr) const;

private:
    const MailTransport& transport_;
    const Profile& profile_;
};

}  // namespace tarnwick
