#pragma once
// Changes of messages on the server, each over a connection of its own: one homogeneous batch applied
// to one IMAP folder, flags (UID STORE) or a move (UID MOVE, RFC 6851), with the store's rows brought to
// the server's new keys when the answer names them (COPYUID, RFC 4315); Gmail's archive (the \Inbox
// label taken off, verified); and a whole folder marked read or unread.
//
// Every change by UID is made in the folder the keys name and only while its UIDVALIDITY is still the
// keys': a UID of another validity designates another message, or none.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "mail/ImapClient.h"
#include "mail/SyncStore.h"
#include "store/Header.h"
#include "store/MailFolder.h"

namespace tarnwick {

class MailTransport;

class MessageChanges {
public:
    // Gmail's archive is checked 500 UIDs at a time; a chunk still seen in the INBOX is asked again once
    // after this pause (Gmail applies label changes to its INBOX view a moment later).
    static constexpr std::size_t GmailCheckChunk = 500;
    static constexpr std::chrono::milliseconds GmailRetryPause{300};
    // Marking a folder read or unread stores the flag on this many UIDs per command.
    static constexpr std::size_t MarkChunk = 500;

    explicit MessageChanges(const MailTransport& transport);

    // The old rows (one folder, one UIDVALIDITY, one account; for flag changes one flag state) take the
    // target row's folder (a move into destination) or flags. True when the store already shows the
    // server's new state (flags only, a Gmail archive, or a move whose new UIDs the server reported and
    // the store followed); false when the caller must re-read the folders, which is also the answer,
    // with nothing changed, when the folder's UIDVALIDITY is no longer the keys'. A batch that breaks
    // these rules fails before any command changes the server.
    bool ChangeRemoteBatch(const std::vector<Header>& rows, const Header& target,
                           const std::optional<MailFolder>& destination, std::stop_token stop,
                           MessageChangesStore* store = nullptr) const;

    // Archives INBOX messages of Gmail on a logged-in client whose INBOX (inbox) is open read-write: moved
    // to the folder of all mail when the server can say which it is, else their \Inbox label removed;
    // then checked gone. UnauthorizedAccessException for an INBOX open read-only, InvalidDataException
    // when the INBOX's UIDVALIDITY changed before the check, MailMoveException when messages stay.
    void ArchiveGmail(ImapClient& client, const ImapMailbox& inbox, std::vector<std::uint32_t> uids,
                      std::stop_token stop) const;

    // Marks every message of the folder that is not deleted read (read true) or unread.
    // UnauthorizedAccessException when the server opens the folder read-only.
    void MarkFolderRead(const std::string& path, std::stop_token stop, bool read) const;

private:
    const MailTransport& transport_;
    const Profile& profile_;
};

}  // namespace tarnwick
