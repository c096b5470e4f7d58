#include "replication/DeletionGuards.h"

#include <span>
#include <vector>

#include "base/Crypto.h"
#include "base/Encoding.h"

namespace tarnwick {

namespace {

constexpr std::size_t kBurstMinimum = 10;
constexpr std::size_t kBurstAlways = 100;

const std::string* At(const TextMap& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

std::string DeletionGuards::Fingerprint(bool localMissing, std::string_view value) {
    const Sha256Digest digest =
        Sha256(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    return (localMissing ? "L" : "R") + Base64Encode(digest);
}

TextMap DeletionGuards::GuardDeletions(const TextMap* base, const TextMap& local, const TextMap& remote,
                                       const KeySet& pending, const KeySet& paused, const TextMap* old) {
    TextMap guards;
    if (old)
        for (const auto& [key, guard] : *old) {
            if (!pending.contains(key)) continue;
            if (paused.contains(key)) {
                guards.emplace(key, guard);
                continue;
            }
            const std::string* here = At(local, key);
            const std::string* there = At(remote, key);
            if ((here == nullptr) == (there == nullptr)) continue;
            const bool localMissing = here == nullptr;
            if (Fingerprint(localMissing, localMissing ? *there : *here) == guard) guards.emplace(key, guard);
        }
    if (!base) return guards;

    using Group = std::vector<std::pair<const std::string*, const std::string*>>;  // key, base value
    Group contacts, events;
    for (const auto& [key, value] : *base) {
        if (paused.contains(key) || pending.contains(key)) continue;
        const TextList parts = RecordKeys::Parts(key);
        if (parts.empty()) continue;
        if (parts.front() == "contact") contacts.emplace_back(&key, &value);
        if (parts.front() == "event") events.emplace_back(&key, &value);
    }
    for (const Group* kind : {&contacts, &events}) {
        const Group& group = *kind;
        for (const bool localSide : {true, false}) {
            const TextMap& side = localSide ? local : remote;
            const TextMap& other = localSide ? remote : local;
            Group deleted;
            for (const auto& entry : group)
                if (!side.contains(*entry.first) && other.contains(*entry.first)) deleted.push_back(entry);
            const bool burst = deleted.size() >= kBurstMinimum &&
                               (deleted.size() >= kBurstAlways || 4 * deleted.size() >= group.size());
            if (!burst) continue;
            for (const auto& [key, value] : deleted)
                if (*At(other, *key) == *value) guards.insert_or_assign(*key, Fingerprint(localSide, *value));
        }
    }
    return guards;
}

}  // namespace tarnwick
