#pragma once
// The downloaded blocks of one large settings payload, kept in the profile store's "sync_incoming_v1"
// across restarts so that a later read of the same base resumes after the last stored block. The rows
// of a space belong to one payload at a time; a row of another payload, a gap or a block of the wrong
// length makes Restore drop them all and start over.
//
// The store sits above this library, so the cache runs its statements on connections its caller makes:
// a factory of open connections to the profile store, one per call, closed before the call returns.
// Failures of the store (a block number the space already holds is its constraint error) pass through
// unchanged. No lock is taken: one download per space at a time is assumed, which the reconciliation's
// lock file guarantees.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick {

class BlockCache {
public:
    // One row of a statement; its texts and bytes are valid until the next row.
    class Row {
    public:
        virtual ~Row() = default;
        virtual std::int64_t Int(int column) const = 0;
        virtual std::string_view Text(int column) const = 0;
        virtual std::span<const std::uint8_t> Blob(int column) const = 0;
    };
    // The value of one "$name" parameter.
    using Value = std::variant<std::int64_t, std::string_view, std::span<const std::uint8_t>>;
    using Parameter = std::pair<std::string_view, Value>;
    // An open connection to the profile store, closed when it is destroyed.
    class Connection {
    public:
        virtual ~Connection() = default;
        // Runs one statement with its parameters bound, handing each row to onRow until it answers false.
        virtual void Run(std::string_view sql, std::span<const Parameter> parameters,
                         const std::function<bool(const Row&)>& onRow) = 0;
    };
    using ConnectionFactory = std::function<std::unique_ptr<Connection>()>;

    BlockCache(ConnectionFactory connections, std::string space);

    const std::string& Space() const noexcept { return space_; }
    // Deletes every row of the space.
    void Clear() const;
    // Copies the cached blocks of payload `id` into the buffer, in order from block 0, and returns how
    // many it copied; rows that do not continue that sequence exactly clear the space and give 0.
    std::int32_t Restore(std::string_view id, std::span<std::uint8_t> buffer, std::int32_t blockSize) const;
    // Stores one downloaded block as received.
    void Append(std::string_view id, std::int32_t part, std::span<const std::uint8_t> data) const;

private:
    ConnectionFactory connections_;
    std::string space_;
};

}  // namespace tarnwick
