#include "store/Removals.h"

#include <string>

namespace tarnwick {
namespace {

void Run(SqliteTransaction& transaction, std::string_view sql, std::string_view kind, std::string_view key) {
    const Sha256Digest digest = Removals::RemovalKey(kind, key);
    transaction.connection().Prepare(sql).BindBlob("$key", digest).Run();
}

}  // namespace

Sha256Digest Removals::RemovalKey(std::string_view kind, std::string_view key) {
    std::string text(kind);
    text += '\0';
    text += key;
    return Sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Removals::RememberRemoval(SqliteTransaction& transaction, std::string_view kind, std::string_view key) {
    Run(transaction, "INSERT OR IGNORE INTO restore_exclusions_v1 VALUES($key)", kind, key);
}

void Removals::ForgetRemoval(SqliteTransaction& transaction, std::string_view kind, std::string_view key) {
    Run(transaction, "DELETE FROM restore_exclusions_v1 WHERE fingerprint=$key", kind, key);
}

}  // namespace tarnwick
