#pragma once
// The agreed base of each profile and space as last opened, kept in memory between reconciliation runs.
// Opening a large base (decrypting and reading its pages) was most of a run that found nothing to do:
// 40,000 records in 313 pages take about 110 ms, a copy of the kept one about 10 ms. An entry is found
// by the profile database's path, the space and the key, and used only while the stored header (which
// names the digest of every page) is byte for byte the one it was opened from; any other header is
// opened again and replaces it. Cost: one base per profile and space, about 15 MB at 40,000 records.
//
// Failures: those of PagedBase::LoadPages and of the store; a base that fails to open is not kept.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cloud/CloudSettings.h"
#include "store/AccountCache.h"

namespace tarnwick {

class OpenedBases {
public:
    OpenedBases() = delete;

    // As AccountCache::ReadBase (none, with `revision` 0, when the space has no base), read in one read
    // transaction of its own.
    static std::optional<CloudSettings> Read(const AccountCache& store, std::string_view space,
                                             std::span<const std::uint8_t> key, std::int64_t& revision);
};

}  // namespace tarnwick
