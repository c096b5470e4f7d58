#pragma once
// The mail changes the window has made and no server has confirmed yet ("pending_mail_changes_v1"):
// what a process that dies before a change's command leaves would otherwise lose, since the list shows
// the change at once while the message rows change only on the server's answer. A change is kept
// before its command goes, one per message (its row id and the key it named, the folder slot it left,
// the slot and flags it gives), and ends in the very write that records the confirmation: the row's
// new flags (`Confirm`), the move's new key (the triggers on "messages" end the change of a row that
// takes another key or leaves the store), or its removal by the pipeline once the change failed or
// was undone (`Forget`). What is left at the next start is what no server confirmed, so replaying it
// once never applies a confirmed change twice. Failures are SqliteException.
#include <cstdint>
#include <utility>
#include <vector>

#include "accounts/Profile.h"
#include "store/Header.h"
#include "store/StoreJob.h"

namespace tarnwick {

class PendingChanges : private StoreJob {
public:
    // A change: the row as stored and the row as it should become.
    using Pair = std::pair<Header, Header>;
    struct Kept {
        std::int64_t Id = 0;
        Pair Change;
    };

    PendingChanges(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    // Keeps the change of each pair whose old row is a stored row that still holds its key, in one
    // transaction, in place of a change kept before for the same message; the ids of those kept.
    std::vector<std::int64_t> Keep(const std::vector<Pair>& pairs) const;
    // Writes the row's flags and folder (MessageCache::Update) and ends its message's kept change, in
    // one transaction: the confirmation of a change of flags, or of a change no server holds. False
    // when no stored row matched (its key changed meanwhile); nothing is written then.
    bool Confirm(const Header& row) const;
    // Ends these kept changes; ids already ended are ignored.
    void Forget(const std::vector<std::int64_t>& ids) const;
    // The kept changes still to make, oldest first, the old row read from the store as it stands. A
    // change whose message left its folder meanwhile, whose account the list no longer has, or that the
    // row already shows, is ended here instead.
    std::vector<Kept> Waiting() const;

private:
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
