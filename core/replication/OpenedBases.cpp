#include "replication/OpenedBases.h"

#include <map>
#include <mutex>
#include <string>

#include "base/Crypto.h"
#include "base/Encoding.h"

namespace tarnwick {
namespace {

struct Opened {
    Sha256Digest header{};
    std::int64_t revision = 0;
    CloudSettings base;
};

struct Kept {
    std::mutex lock;
    // By database path, space and a digest of the key: no copy of the key is kept.
    std::map<std::string, Opened> bases;
};

Kept& TheKept() {
    static Kept* kept = new Kept();  // never destroyed: a run may end during exit
    return *kept;
}

std::string Slot(const AccountCache& store, std::string_view space, std::span<const std::uint8_t> key) {
    return store.Description().DataSource.string() + '\n' + std::string(space) + '\n' + HexLower(Sha256(key));
}

}  // namespace

std::optional<CloudSettings> OpenedBases::Read(const AccountCache& store, std::string_view space,
                                               std::span<const std::uint8_t> key, std::int64_t& revision) {
    SqliteConnection connection = store.Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Deferred);
    const Bytes header = AccountCache::ReadHeader(connection, space, revision);
    if (revision == 0) {
        transaction.Rollback();
        return std::nullopt;
    }
    const Sha256Digest digest = Sha256(header);
    const std::string slot = Slot(store, space, key);
    Kept& kept = TheKept();
    {
        std::lock_guard guard(kept.lock);
        const auto found = kept.bases.find(slot);
        if (found != kept.bases.end() && found->second.revision == revision && found->second.header == digest) {
            transaction.Rollback();
            return found->second.base;
        }
    }
    CloudSettings base = AccountCache::LoadPages(transaction, space, revision, key, header, false, std::nullopt, false);
    transaction.Rollback();
    std::lock_guard guard(kept.lock);
    kept.bases.insert_or_assign(slot, Opened{digest, revision, base});
    return base;
}

}  // namespace tarnwick
