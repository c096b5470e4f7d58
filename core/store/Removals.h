#pragma once
// The removals the profile remembers ("restore_exclusions_v1"), so that a later restore or merge of a
// backup does not bring back an event, contact or draft the user removed. Only a digest of the kind
// and the item's key is kept. Called inside the transaction that removes the item, so the removal and
// its memory commit or roll back together. Failures are SqliteException.
#include <string_view>

#include "base/Crypto.h"
#include "store/Sqlite.h"

namespace tarnwick {

class Removals {
public:
    Removals() = delete;

    // SHA-256 of the UTF-8 text kind + NUL + key.
    static Sha256Digest RemovalKey(std::string_view kind, std::string_view key);
    // Kinds: "event" (the UID), "contact" (the local id or the trash entry's original), "draft".
    static void RememberRemoval(SqliteTransaction& transaction, std::string_view kind, std::string_view key);
    // Withdraws a remembered removal when the item comes back (a contact restored from the trash), so
    // a later restore or merge of a backup keeps it.
    static void ForgetRemoval(SqliteTransaction& transaction, std::string_view kind, std::string_view key);
};

}  // namespace tarnwick
