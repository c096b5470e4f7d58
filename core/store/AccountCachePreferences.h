#pragma once
// The profile's integer preferences by name ("preferences", replicated with the profile's settings) and
// the side-bar order of the accounts kept among them. Values are checked before anything is written, so
// a refused value (ArgumentException, ArgumentOutOfRangeException) leaves the stored ones as they were;
// the order is written in one transaction. Other failures are SqliteException.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/Profile.h"
#include "store/StoreJob.h"

namespace tarnwick {

class AccountCachePreferences : private StoreJob {
public:
    // accounts: the store's account list, which the side-bar order must cover (owned by the caller).
    AccountCachePreferences(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    std::map<std::string, std::int32_t> LoadPreferences() const;
    void SetPreference(std::string_view name, std::int32_t value) const;
    static std::string MailboxRank(int account);
    // The side-bar order: every account index exactly once (ArgumentException otherwise).
    void SaveMailboxOrder(std::span<const int> order) const;
    // Seconds a shown message waits before it is marked read, -1..3600.
    void SetReadDelaySeconds(int value) const;

private:
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
