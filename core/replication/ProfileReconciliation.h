#pragma once
// One synchronisation of a profile with the settings vault of the sync service. Under the profile's
// sync lock a run settles the write an earlier run left in the journal, reads the agreed base and the
// vault (only the changes since the base when the base is a complete copy of its revision), snapshots
// the profile, merges the three, writes the merged settings to the vault when they differ from it
// (journalled first when the service keeps receipts) and applies the result to the profile with the
// new base in one transaction. A profile changed during the snapshot, a vault write refused as out of
// date (another device wrote first) or an apply that finds the profile moved starts the attempt over,
// at most five times. The run has no cancellation: it ends by returning or failing, and a run stopped
// anywhere loses nothing (the journal decides what an interrupted write becomes).
//
// The sync lock is the profile database's path with ".sync.lock" appended, held by an exclusive
// advisory lock on the open file for the whole run: a second run, in this process or another, fails at
// once and nothing waits. The base is sealed with the local base key, derived from the vault key for
// this device alone.
//
// Failures: an identity that is not the client's is InvalidOperationException "Identité de
// synchronisation incompatible." before anything is touched; a held lock is IOException "Synchronisation
// déjà en cours pour ce profil."; five attempts used up is IOException "Modifications simultanées,
// nouvelle tentative nécessaire."; a vault revision lower than one read before in the run, than the
// device state's or than the base's is InvalidDataException without a message, nothing stored. The
// service's, the merge's and the store's failures end the run as they are; what the journal holds
// stays for the next run.
#include <cstdint>
#include <span>

#include "base/Bytes.h"
#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/DeviceState.h"
#include "replication/ProfileChoice.h"
#include "replication/ProfileSync.h"
#include "store/AccountCache.h"

namespace tarnwick {

class ProfileReconciliation {
public:
    ProfileReconciliation() = delete;

    static constexpr int kMostAttempts = 5;
    static constexpr std::string_view kLockSuffix = ".sync.lock";

    // `choice` is the user's answer to a conflict of the previous run, or none.
    static ProfileSync Reconcile(AccountCache& store, CloudDevice& device, const DeviceState& state,
                                 const ProfileChoice* choice);
    // The profile's sync lock, held while the returned lock lives.
    static FileLock LockReconciliation(const AccountCache& store);
    // HMAC-SHA256 of the local base label under the vault key.
    static SecretBytes LocalBaseKey(const DeviceIdentity& identity);
};

}  // namespace tarnwick
