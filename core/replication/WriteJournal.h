#pragma once
// The write journal of the settings vault: what a reconciliation was about to write, kept in the
// profile database before the first byte goes out, so that a run stopped anywhere between the upload
// and the local commit can be settled by the next one.
//
// RememberWrite records, in one transaction, the write's operation, its base revision, the SHA-256 of
// its payload and the sealed base to install if the service commits it (its pages as the space's
// pending pages); a payload that travels by blocks is kept too, so its upload can resume. At most one
// intent per space: a second one fails on the table's key (a run settles the journal before it writes).
//
// RecoverWrite settles the intent of the identity's space: it re-sends a kept block payload when the
// profile did not change since (same operation, device, categories and sync clock), asks the service
// whether the operation committed, and then, in one transaction, installs the candidate as the base at
// base + 1 (unless a newer base is stored) and deletes the intent.
//
// Failures: the service's failures pass through (a re-send answered 404, 409, 426 or 507 is ignored:
// the service is asked anyway), and the intent stays for the next run. An intent deleted meanwhile
// (not exactly one row) is InvalidDataException, nothing changed. A committed write whose candidate or
// pending pages do not open or do not match their digests cannot be installed now or ever: the intent
// and its pages are dropped and the old base stays, so the next merge takes the vault's values for the
// keys the interrupted run had not applied yet (keeping the intent would fail every later run alike).
#include <cstdint>
#include <span>

#include "cloud/CloudDevice.h"
#include "cloud/DeviceState.h"
#include "store/AccountCache.h"

namespace tarnwick {

class WriteJournal {
public:
    WriteJournal() = delete;

    // Payloads longer than this travel in blocks and are kept for a resumed upload.
    static constexpr std::size_t kKeptPayload = CloudDevice::kInlineLimit;

    static void RememberWrite(const AccountCache& store, const DeviceState& state, std::int64_t stamp,
                              const CloudWrite& write, const AccountCache::Baseline& candidate);
    static void RecoverWrite(const AccountCache& store, CloudDevice& device, const DeviceState& state,
                             std::span<const std::uint8_t> localBaseKey);

    // The journal's form of an operation id: 32 lower-case hexadecimal digits; ArgumentException for a
    // text that is not an id.
    static std::string OperationText(std::string_view operation);
};

}  // namespace tarnwick
