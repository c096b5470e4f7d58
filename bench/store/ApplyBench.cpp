// What one apply of a large merge costs: 40,000 contact upserts (cards of a few hundred characters, as
// a real profile's) written back in one transaction, with the new base of 40,000 records and its pages
// stored and the change index written (target 2 s). The base is sealed beforehand: sealing is the
// reconciliation's work, not the apply's. Prints "apply_ms=<number> keys=<n>", the median of five
// rounds, each on a fresh profile.
#include <cstdio>
#include <memory>
#include <vector>

#include "support/BenchMain.h"
#include "BenchProfile.h"
#include "cloud/VaultJson.h"

namespace tarnwick {
namespace {

constexpr int kContacts = 40'000;
constexpr std::int64_t kRevision = 7;

std::string Card(int i) {
    const std::string n = std::to_string(i);
    return R"({"Fields":{"FN":"Élise Durand )" + n + R"(","EMAIL":"elise+)" + n +
           R"(@example.test","NOTE":"Réunion à 10 h, apporter le dossier « fournisseurs »"},"Url":null})";
}

int Run() {
    TextMap merged;
    std::vector<std::string> keys;
    keys.reserve(kContacts);
    for (int i = 0; i < kContacts; ++i) {
        std::string key = AccountCache::Key({"contact", "c" + std::to_string(i)});
        merged.emplace(key, VaultJson::Serialize(TextList{Card(i), std::to_string(i % 2)}));
        keys.push_back(std::move(key));
    }
    CloudSettings base;
    base.Schema = 2;
    base.Accounts.emplace();
    base.Records = merged;
    const Bytes key = RandomBytes(32);
    const AccountCache::Baseline baseline = AccountCache::SealBase(base, kRevision, key);

    std::vector<std::unique_ptr<TempDirectory>> dirs;
    std::vector<std::unique_ptr<AccountCache>> stores;
    for (int i = 0; i < 5; ++i) {
        dirs.push_back(std::make_unique<TempDirectory>("Tarnwick-bench-"));
        stores.push_back(std::make_unique<AccountCache>(bench::FreshDatabase(*dirs.back())));
    }
    int round = 0;
    bool applied = true;
    const double ms = bench::MedianMs([&] {
        AccountCache& store = *stores[static_cast<std::size_t>(round++)];
        const std::int64_t stamp = store.Apply({}, merged, keys, DeviceIdentity{"space"}, 0, kRevision, baseline,
                                               store.SyncStamp(), Bits(SyncParts::Contacts));
        applied = applied && stamp == kContacts;
    });
    stores.clear();
    ConnectionPool::ClearAll();
    if (!applied) {
        std::fprintf(stderr, "apply_bench: an apply did not write every contact\n");
        return 1;
    }
    std::printf("apply_ms=%.1f keys=%d pages=%zu\n", ms, kContacts, baseline.Pages.size());
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("apply_bench", tarnwick::Run); }
