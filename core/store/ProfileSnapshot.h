#pragma once
// The profile as replication compares it: record maps (record key to value text) read from the store,
// and the conversions between a record map and the replicated settings record CloudSettings.
//
// CaptureCloudSettings and PortableAccounts read the accounts (with their portable ids, made once in
// "cloud_ids" and kept), signatures and appearance; Snapshot reads every other record of the chosen
// categories on one connection, without a transaction (the reconciliation brackets it with sync clock
// readings and starts again when the clock moved); ObjectScan reads contacts and events, only the
// dirty ones when the space's change index is at the base revision. Flatten turns settings into a
// record map and Pack a merged record map back into settings.
//
// Failures: neither accounts nor appearance asked for is InvalidOperationException "Aucune catégorie
// sélectionnée."; an active account whose texts hold a local path or a private key block is
// InvalidDataException "Chemin local ou clé privée détecté. Vérifiez les champs et signatures."; an
// account with stored password credentials that cannot be carried is InvalidOperationException
// "account"; a duplicate key, an unknown account or calendar id and an unreadable key or value are
// InvalidDataException (or the JSON reader's JsonException). Nothing is written but the "cloud_ids"
// and "calendar_keys" rows made on the way.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/CloudSettings.h"
#include "cloud/PausedAccounts.h"
#include "store/Sqlite.h"

namespace tarnwick {

class AccountCache;

// Local calendar id to its portable id.
using CalendarIds = std::map<std::int64_t, std::string>;

// The reading of contacts and events for one snapshot of a vault space: incremental from the base map
// when the space's index of that kind is at the base revision, else whole.
class ObjectScan {
public:
    ObjectScan(std::string space, std::optional<TextMap> base, std::int64_t baseRevision)
        : space_(std::move(space)), owned_(std::move(base)), base_(owned_ ? &*owned_ : nullptr),
          baseRevision_(baseRevision) {}
    // The same over a base map the caller keeps alive for the scan's lifetime: a large base is not
    // copied (none for no base).
    ObjectScan(std::string space, const TextMap* base, std::int64_t baseRevision)
        : space_(std::move(space)), base_(base), baseRevision_(baseRevision) {}
    ObjectScan(const ObjectScan&) = delete;
    ObjectScan& operator=(const ObjectScan&) = delete;

    // Adds the records of kind "contact" or "event" to `records`; an event's calendar id must be in
    // `calendars`.
    void Read(SqliteConnection& connection, std::string_view kind, TextMap& records,
              const CalendarIds& calendars);

    // Whether a read had to scan a whole table.
    bool FullScan() const noexcept { return full_; }
    // The store rows the reads went through.
    std::int64_t ObjectRowsRead() const noexcept { return rows_; }

private:
    std::string space_;
    std::optional<TextMap> owned_;
    const TextMap* base_ = nullptr;
    std::int64_t baseRevision_;
    bool full_ = false;
    std::int64_t rows_ = 0;
};

class ProfileSnapshot {
public:
    ProfileSnapshot() = delete;

    // Schema 1: every account of the store in store order (when asked for) and the appearance (when
    // asked for). Only an active account (all of them when `active` is none) carries its signature
    // and is checked for local paths and private keys.
    static CloudSettings CaptureCloudSettings(const AccountCache& store, bool accounts, bool signatures,
                                              bool appearance, const std::optional<AddressSet>& active);
    // The accounts of CaptureCloudSettings, each active one signing in with passwords carrying them.
    static std::vector<CloudAccount> PortableAccounts(const AccountCache& store, bool signatures,
                                                      const std::optional<AddressSet>& active);
    // Schema 2: the accounts, the appearance and every other record of the categories of `parts`
    // (SyncParts bits). `contactLinks` admits the contact pairing preferences.
    static CloudSettings Snapshot(const AccountCache& store, std::int32_t parts, ObjectScan& scan,
                                  bool contactLinks, const std::optional<AddressSet>& active);
    static TextMap Flatten(const CloudSettings& settings);
    // `known` gives each account's portable id, by address.
    static CloudSettings Pack(const TextMap& records, std::span<const CloudAccount> known);

    // Whether a text holds a local file path or a private key block: a "file:" link, a drive letter
    // and a backslash, a path starting "/home/" or "/Users/" outside a web address, or the first line
    // of a PEM private key.
    static bool HoldsLocalPathOrKey(std::string_view text);
    // The integer of a preference's text or name part: surrounding white space and a leading sign
    // allowed, 32 bits; none for any other text.
    static std::optional<std::int32_t> ParseInteger(std::string_view text);
};

}  // namespace tarnwick
