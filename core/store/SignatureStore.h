#pragma once
// The signature setting of each account, one row of "signatures" per account (the account's index in
// the account list). Reading an account without a row gives the defaults of SignatureSettings; saving
// inserts or replaces the row. Failures are SqliteException, passed to the caller.
#include "store/SignatureSettings.h"
#include "store/StoreJob.h"

namespace tarnwick {

class SignatureStore : private StoreJob {
public:
    explicit SignatureStore(const ConnectionDescription& connection) : StoreJob(connection) {}

    SignatureSettings GetSignature(int account) const;
    void SaveSignature(int account, const SignatureSettings& settings) const;
};

}  // namespace tarnwick
