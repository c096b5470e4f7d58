#pragma once
// The mail check of one account and the filing of what it brought. POP3 downloads up to 50 new
// messages, newest first, over one connection; IMAP runs a folder synchronisation of all folders. The
// inbox filing rules then move the INBOX arrivals on the server and the store follows.
#include <cstddef>
#include <functional>
#include <stop_token>

#include "accounts/Profile.h"
#include "mail/FolderSync.h"
#include "mail/SyncStore.h"

namespace tarnwick {

class MailTransport;

class MessageRefresh {
public:
    explicit MessageRefresh(const MailTransport& transport);

    // The check; InvalidOperationException when the store's account of that index is not this one. For
    // POP3 the result holds the count only.
    FolderSyncResult Refresh(MessageRefreshStore& store, int account, std::stop_token stop,
                             const std::function<bool()>& beforeEach = {}) const;
    static constexpr int PopBatch = 50;
    // Moves the arrivals that the account's filing rules file (250 per server batch), then re-reads the
    // folders whose store rows could not follow. Does nothing when the arrivals are absent or another
    // account's; otherwise consumes them (leaves them absent) before any server work, so that a failed
    // batch never files the same mail twice.
    void FileNewArrivals(MessageRefreshStore& store, int account, InboxArrivals& arrivals, std::stop_token stop) const;
    static constexpr std::size_t FilingBatch = 250;

private:
    const MailTransport& transport_;
    const Profile& profile_;
};

}  // namespace tarnwick
