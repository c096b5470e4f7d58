/*
 * Each call runs its SQL statement on a connection of its own, so the object holds nothing between
 * calls but the factory and the space name. Restore accepts only an unbroken run of blocks from 0,
 * so the number it returns is also the part number the next Append has to carry. Any other set of
 * rows ends in Clear, and the download begins again at block 0.
 */
#include "cloud/BlockCache.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/Errors.h"

namespace tarnwick {

BlockCache::BlockCache(ConnectionFactory connections, std::string space)
    : connections_(std::move(connections)), space_(std::move(space)) {
    if (!connections_) throw ArgumentException();
}

void BlockCache::Clear() const {
    const std::array<Parameter, 1> parameters{Parameter{"$space", std::string_view(space_)}};
    connections_()->Run("DELETE FROM sync_incoming_v1 WHERE space=$space", parameters, {});
}

std::int32_t BlockCache::Restore(std::string_view id, std::span<std::uint8_t> buffer, std::int32_t blockSize) const {
    if (blockSize <= 0) throw ArgumentOutOfRangeException();
    const auto block = static_cast<std::size_t>(blockSize);
    std::int32_t next = 0;
    // Starts true so that a space without rows gives 0 without a needless delete.
    bool consistent = true;
    {
        const std::array<Parameter, 1> parameters{Parameter{"$space", std::string_view(space_)}};
        const std::unique_ptr<Connection> connection = connections_();
        connection->Run("SELECT op,part,data FROM sync_incoming_v1 WHERE space=$space ORDER BY part", parameters,
                        [&](const Row& row) {
                            // With a buffer of 10 bytes and blocks of 4, the starts are 0, 4 and 8
                            // and the lengths 4, 4 and 2. A fourth row would start at 12 and fails
                            // the bound check, which must come before the subtraction because that
                            // would wrap around.
                            const std::size_t start = block * static_cast<std::size_t>(next);
                            const std::span<const std::uint8_t> data = row.Blob(2);
                            // A row past the end of the buffer can never be one of its blocks.
                            consistent = row.Text(0) == id && row.Int(1) == next && start < buffer.size() &&
                                         data.size() == std::min(block, buffer.size() - start);
                            if (!consistent) return false;
                            std::memcpy(buffer.data() + start, data.data(), data.size());
                            ++next;
                            return true;
                        });
    }
    if (consistent) return next;
    // The reading connection is closed by now. Blocks copied before the mismatch stay in the
    // buffer, so only the returned 0 tells that they do not count.
    Clear();
    return 0;
}

void BlockCache::Append(std::string_view id, std::int32_t part, std::span<const std::uint8_t> data) const {
    const std::array<Parameter, 4> parameters{Parameter{"$space", std::string_view(space_)},
                                              Parameter{"$id", id},
                                              Parameter{"$part", std::int64_t{part}},
                                              Parameter{"$data", data}};
    connections_()->Run("INSERT INTO sync_incoming_v1 VALUES($space,$id,$part,$data)", parameters, {});
}

}  // namespace tarnwick
