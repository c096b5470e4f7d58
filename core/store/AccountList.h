#pragma once
// The account list of the profile ("accounts") and each account's protected credentials. The list held
// in memory is the store's own (AccountCache::Accounts), kept equal to the table: an account's index is
// its row id, and every change here writes the row first and changes the list only when the write
// succeeded. Credentials are sealed by DeviceProtection under the account's binding, so a blob opens only
// for the address and servers it was written for; they are never kept in the clear. Failures are
// SqliteException, InvalidOperationException for a change the stored account does not allow.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Bytes.h"
#include "base/Crypto.h"
#include "store/StoreJob.h"

namespace tarnwick {

class AccountList : private StoreJob {
public:
    // accounts: the store's account list, which this job changes (owned by the caller, like connection).
    AccountList(const ConnectionDescription& connection, std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    // The purpose an account's credentials are sealed under: address, POP flag and both servers.
    static Sha256Digest Binding(const Profile& profile);
    // Adds an account, or changes the one with this address (letter case ignored), and stores its
    // credentials (none clears them); returns its index. Without expectedIndex only the label and colour
    // of a stored account may change; with it the servers may too, but never the address or POP flag.
    // Runs on the transaction's connection when one is given.
    int Save(const Profile& profile, const AccountSecret* secret,
             std::optional<int> expectedIndex = std::nullopt, SqliteTransaction* transaction = nullptr);
    // After a successful connection test with changed servers: the same address (exact spelling) and POP
    // flag at index, saved with new servers and its credentials sealed under the new binding.
    int UpdateVerified(int index, const Profile& profile, const AccountSecret& secret);
    // The account's label and colour, checked like every other profile value; on the transaction's
    // connection when one is given.
    void UpdateAppearance(int account, const std::string& label, const std::string& color,
                          SqliteTransaction* transaction = nullptr);
    // The account's credentials; none when it has none or they cannot be read (sealed for other settings,
    // malformed, of a kind the account does not use). KeyStoreUnavailableException when the key store is
    // unreachable or locked: the credentials may well be fine.
    std::optional<AccountSecret> Unlock(int index) const;
    // Makes every token cache change of the session rewrite the account's stored credentials, as long
    // as the row still holds the blob this binding last wrote.
    AccountSecret BindMicrosoft(int index, const Profile& profile, Bytes blob,
                                std::shared_ptr<MicrosoftSession> session) const;

private:
    std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
