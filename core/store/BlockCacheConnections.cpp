#include "store/BlockCacheConnections.h"

#include "store/ConnectionPool.h"
#include "store/Sqlite.h"

namespace tarnwick {
namespace {

class StatementRow final : public BlockCache::Row {
public:
    explicit StatementRow(const SqliteStatement& statement) : statement_(statement) {}
    std::int64_t Int(int column) const override { return statement_.Int64(column); }
    std::string_view Text(int column) const override { return statement_.TextView(column); }
    std::span<const std::uint8_t> Blob(int column) const override { return statement_.BlobView(column); }

private:
    const SqliteStatement& statement_;
};

class StoreConnection final : public BlockCache::Connection {
public:
    explicit StoreConnection(SqliteConnection connection) : connection_(std::move(connection)) {}

    void Run(std::string_view sql, std::span<const BlockCache::Parameter> parameters,
             const std::function<bool(const BlockCache::Row&)>& onRow) override {
        SqliteStatement statement = connection_.Prepare(sql);
        for (const auto& [name, value] : parameters) {
            if (const auto* number = std::get_if<std::int64_t>(&value)) statement.Bind(name, *number);
            else if (const auto* text = std::get_if<std::string_view>(&value)) statement.Bind(name, *text);
            else statement.BindBlob(name, std::get<std::span<const std::uint8_t>>(value));
        }
        const StatementRow row(statement);
        while (statement.Step())
            if (!onRow || !onRow(row)) break;
    }

private:
    SqliteConnection connection_;
};

}  // namespace

BlockCache::ConnectionFactory BlockCacheConnections(ConnectionDescription description) {
    return [description = std::move(description)]() -> std::unique_ptr<BlockCache::Connection> {
        return std::make_unique<StoreConnection>(ConnectionPool::Open(description));
    };
}

}  // namespace tarnwick
