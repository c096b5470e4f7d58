#include "store/AccountCache.h"

#include "base/Files.h"

#include <system_error>

#include "base/Errors.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"

namespace tarnwick {

AccountCache::AccountCache(const std::filesystem::path& directory) {
    CreatePrivateDirectories(directory);
    connection_ = LocalVault::Connection(directory);
    SqliteConnection connection = Open(true);
    Initialize(connection, accounts_);
}

AccountCache::AccountCache(ConnectionDescription description) : connection_(std::move(description)) {}

AccountCache AccountCache::ForBackup(const std::filesystem::path& directory) {
    std::filesystem::path path = std::filesystem::absolute(directory / LocalVault::kDatabaseFile).lexically_normal();
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) throw FileNotFoundException();
    KeyText key = LocalVault::Password(std::filesystem::path(path.string() + ".key"), false);
    return ForBackup(path, std::move(key));
}

AccountCache AccountCache::ForBackup(const std::filesystem::path& path, KeyText key) {
    ConnectionDescription description;
    description.DataSource = std::filesystem::absolute(path).lexically_normal();
    description.Key = std::move(key);
    description.Create = false;
    description.Pooling = false;
    return AccountCache(std::move(description));
}

SqliteConnection AccountCache::Open(bool pooled) const {
    if (pooled) return ConnectionPool::Open(connection_);
    ConnectionDescription unpooled = connection_;
    unpooled.Pooling = false;
    return ConnectionPool::Open(unpooled);
}

}  // namespace tarnwick
