#pragma once
// Writing the records a reconciliation agreed on back into the profile database, and the vault's
// reading appearance into the preferences.
//
// Apply runs in one immediate transaction: the write lock is taken first, then the sync clock stamp and
// the space's base revision are compared with those the snapshot saw, so no other writer can slip in
// between the check and the writes. Then each listed key is written ("account" keys first, "calendar"
// keys next, the rest in the given order; calendar names that the merge changes are first freed under
// random names, so two calendars can exchange names under the unique index), the space's incoming
// blocks and write intent are dropped, the new base, its pages and the change index are stored. One
// statement is prepared per kind and reused for every key of it.
//
// Stored secrets are never dropped by a merge: an account without secrets over stored credentials that
// are not a session it keeps fails. The store's account list follows the rows: it is put back as it was
// when the transaction does not commit.
//
// Failures: a stamp or base revision that moved is the result -1, nothing written. A removal the profile
// refuses ("account" and "calendar") is InvalidOperationException with that word as its message, as is
// an account that does not fit the stored one (another POP flag, another spelling of the address, a
// session it cannot keep, stored secrets it would drop); a removed "signature" or "contactLink", an
// unknown kind, account, calendar, preference name or alert field and a value or key that does not read
// are InvalidDataException; the account's own checks, the key store's failures while credentials are
// read or sealed, and SQLite's failures pass through. Every failure rolls the whole transaction back.
#include <cstdint>
#include <span>
#include <string>

#include "cloud/CloudSettings.h"
#include "cloud/DeviceIdentity.h"
#include "store/PagedBase.h"

namespace tarnwick {

class AccountCache;

class ProfileApply {
public:
    ProfileApply() = delete;

    // `local` is the snapshot's record map, `merged` the merge's; a listed key that `merged` holds is
    // written, one it lacks is removed. Only the identity's space is used. `parts` (SyncParts bits) says
    // for which of contacts and events the change index is written at `newRevision`. Returns the stamp
    // after the writes.
    static std::int64_t Apply(AccountCache& store, const TextMap& local, const TextMap& merged,
                              std::span<const std::string> keys, const DeviceIdentity& identity,
                              std::int64_t baseRevision, std::int64_t newRevision,
                              const PagedBase::Baseline& baseline, std::int64_t expectedStamp, std::int32_t parts);

    // The four appearance preferences in one statement; a read delay outside -1 to 3600 seconds is
    // InvalidDataException, nothing written.
    static void ApplyCloudAppearance(const AccountCache& store, const CloudAppearance& appearance);
};

}  // namespace tarnwick
