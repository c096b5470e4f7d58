// libFuzzer target over a merged record map as a vault brings it, applied to a fresh profile (one
// account without credentials, one local calendar, one contact): the input is read as a record map in
// which an empty value stands for a removal, and every key of it is applied over the profile's own
// snapshot. Refusals are only the apply's kinds (InvalidDataException, InvalidOperationException, the
// account checks' ArgumentException, SqliteException for a row the schema refuses, and the key store's
// failure for credentials, since no key store is reachable here); a refusal leaves the stamp and the
// base as they were, a success stores the base and its rows read back through the snapshot. Anything else is
// a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/Errors.h"
#include "base/Files.h"
#include "cloud/VaultJson.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/FreshProfile.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;

std::int64_t BaseRevision(AccountCache& store) {
    return store.Open().ScalarInt("SELECT revision FROM sync_base WHERE space='space'").value_or(0);
}

void ApplyOnce(const TextMap& input) {
    TempDirectory dir("Tarnwick-fuzz-");
    AccountCache store(testing::FreshProfileDatabase(dir.path()));
    store.Save({"alice@example.test", false, {"imap.example.test", 993, false, "alice@example.test"},
                {"smtp.example.test", 465, false, "alice@example.test"}, "Compte", "#112233"},
               nullptr);
    store.SaveCalendar(std::nullopt, "Travail", "#112244");
    store.SaveLocalContact("anne", ContactCard({{"FN", "Anne"}}), false);
    ObjectScan scan("space", std::nullopt, 0);
    const TextMap local = AccountCache::Flatten(store.Snapshot(1023, scan, true, std::nullopt));

    TextMap merged = local;
    std::vector<std::string> keys;
    for (const auto& [key, value] : input) {
        if (value.empty())
            merged.erase(key);
        else
            merged[key] = value;
        keys.push_back(key);
    }
    const AccountCache::Baseline baseline{ToBytes("header"), {ToBytes("page")}};
    const std::int64_t stamp = store.SyncStamp();
    const std::size_t accounts = store.Accounts().size();
    bool refused = true;
    try {
        const std::int64_t after =
            store.Apply(local, merged, keys, DeviceIdentity{"space"}, 0, 1, baseline, stamp, 1023);
        testing::Require(after == store.SyncStamp(), "the apply returned another stamp than the store's");
        testing::Require(BaseRevision(store) == 1, "a committed apply left no base");
        refused = false;
    } catch (const InvalidDataException&) {
    } catch (const InvalidOperationException&) {
    } catch (const ArgumentException&) {
    } catch (const SqliteException&) {
    } catch (const CryptographicException&) {
    } catch (const PlatformNotSupportedException&) {
    }
    if (refused) {
        testing::Require(store.SyncStamp() == stamp, "a refused apply moved the stamp");
        testing::Require(BaseRevision(store) == 0, "a refused apply stored a base");
        testing::Require(store.Accounts().size() == accounts, "a refused apply kept an account in the list");
    } else {
        // What was written reads back; the snapshot's own refusals (a label holding a local path, say)
        // are the snapshot's to make.
        try {
            ObjectScan again("space", std::nullopt, 0);
            (void)store.Snapshot(1023, again, true, std::nullopt);
        } catch (const InvalidDataException&) {
        } catch (const InvalidOperationException&) {
        }
    }
    ConnectionPool::ClearAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Credentials are sealed through the desktop's key store; none is reachable from here, so a saved
    // secret fails at once instead of reaching the user's keyring.
    static const bool isolated = setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-fuzz", 1) == 0;
    (void)isolated;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<TextMap> records;
    try {
        records = VaultJson::Deserialize<TextMap>(input);
    } catch (const JsonException&) {
        return 0;
    }
    if (records) ApplyOnce(*records);
    return 0;
}
