#include "store/Removals.h"

#include <string>

namespace tarnwick {

Sha256Digest Removals::RemovalKey(std::string_view kind, std::string_view key) {
    std::string text(kind);
    text += '\0';
    text += key;
    return Sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Removals::RememberRemoval(SqliteTransaction& transaction, std::string_view kind, std::string_view key) {
    const Sha256Digest digest = RemovalKey(kind, key);
    transaction.connection()
        .Prepare("INSERT OR IGNORE INTO restore_exclusions_v1 VALUES($key)")
        .BindBlob("$key", digest)
        .Run();
}

}  // namespace tarnwick
