#include "store/InstallationCheck.h"

#include <sqlite3.h>

#include "base/Files.h"
#include "keys/DeviceProtection.h"
#include "store/AccountCache.h"
#include "store/CatalogMigration.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"

namespace tarnwick {

bool InstallationCheck::CheckInstallation() { return MacKeychain::Check(&InstallationCheck::CheckCatalog); }

bool InstallationCheck::CheckCatalog() {
    TempDirectory directory("Tarnwick-install-");
    struct Cleanup {
        ~Cleanup() { ConnectionPool::ClearAll(); }
    } cleanup;  // runs before the directory goes, also when a step throws

    const auto database = directory.path() / LocalVault::kDatabaseFile;
    {
        SqliteConnection plain = SqliteConnection::OpenFile(
            database.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        plain.Execute("CREATE TABLE probe_legacy(id INTEGER PRIMARY KEY); INSERT INTO probe_legacy VALUES(1)");
    }
    {
        AccountCache store(directory.path());
        store.SetPreference("probe", 17);
    }
    bool copyKept = std::filesystem::exists(database.string() + CatalogMigration::kCopySuffix);
    AccountCache reopened(directory.path());
    auto preferences = reopened.LoadPreferences();
    auto probe = preferences.find("probe");
    return copyKept && probe != preferences.end() && probe->second == 17;
}

}  // namespace tarnwick
