#pragma once
// The agreed base of a vault space, kept sealed in the profile database. A small base is one sealed
// blob; a base of more than 128 records, or of more than 262,144 UTF-16 code units of keys and values,
// is cut into pages of consecutive records in ordinal key order (at most 128 records and that many
// code units each, unless a single record is larger) kept in "sync_pages_v1". Its header is the marker
// "TWK-PAGES-1" with a zero byte, then the base sealed with a page map in place of its records: per
// page, its last key and the upper-case hexadecimal SHA-256 of the sealed page. Header and pages are
// each sealed on their own with the base's key, as a write based on the revision before the base's,
// so they open at the base's revision.
//
// Failures: a page that is missing, or whose bytes do not match the map's digest, is
// InvalidDataException "Page de synchronisation absente ou incohérente." and is never opened; an
// empty page map, a page without records or without its last key, or a key outside its page's range is
// InvalidDataException without a message; a wrong key or revision is the cipher's
// CryptographicException. Nothing is repaired: the stored rows stay as they were.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "cloud/CloudSettings.h"
#include "store/StoreJob.h"

namespace tarnwick {

class PagedBase : public StoreJob {
public:
    // A sealed base: the blob for "sync_base".payload or "sync_intent_v1".candidate, and its pages
    // (none for an unpaged base).
    struct Baseline {
        Bytes Header;
        std::vector<Bytes> Pages;
        bool operator==(const Baseline&) const = default;
    };

    static constexpr std::size_t kPageRecords = 128;
    static constexpr std::size_t kPageUnits = 0x40000;

    explicit PagedBase(const ConnectionDescription& connection) : StoreJob(connection) {}

    // Seals the base of vault revision `revision` (at least 1; 0 is the sealing's ArgumentException)
    // under a 32-byte key; a base without records is InvalidDataException.
    static Baseline SealBase(const CloudSettings& base, std::int64_t revision, std::span<const std::uint8_t> key);
    // Replaces the pages of (space, pending) by the baseline's, inside the caller's transaction; the
    // header is the caller's to write.
    static void StorePages(SqliteTransaction& transaction, std::string_view space, bool pending,
                           const Baseline& baseline);
    // Opens a stored base from its header and, when paged, its pages of (space, pending), read inside
    // the caller's transaction. `onlyKey` reads the header and the one page whose range holds the key
    // and returns that record alone (none when no page holds it); `checkOnly` verifies every page and
    // returns no records. Neither changes what an unpaged base gives: the whole base.
    static CloudSettings LoadPages(SqliteTransaction& transaction, std::string_view space, std::int64_t revision,
                                   std::span<const std::uint8_t> key, std::span<const std::uint8_t> header,
                                   bool pending, const std::optional<std::string>& onlyKey, bool checkOnly);
    // The stored header of a space's base ("sync_base".payload) and its revision, read on the caller's
    // connection (inside its transaction); an empty header and revision 0 when the space has no base.
    static Bytes ReadHeader(SqliteConnection& connection, std::string_view space, std::int64_t& revision);
    // The agreed base of a space through a connection and a read transaction of its own, never
    // committed: none, with `revision` 0, when the space has no base.
    std::optional<CloudSettings> ReadBase(std::string_view space, std::span<const std::uint8_t> key,
                                          std::int64_t& revision, const std::optional<std::string>& onlyKey) const;
};

}  // namespace tarnwick
