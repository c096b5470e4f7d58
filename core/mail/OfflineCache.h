#pragma once
// The offline document cache pass of an IMAP account: the documents of stored messages that have none
// yet are downloaded over one connection and stored in small batches, the messages the window wants
// first. Small messages come whole, the others part by part (MessageParts).
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "accounts/Profile.h"
#include "mail/SyncStore.h"
#include "store/FilePart.h"

namespace tarnwick {

class MailTransport;

class OfflineCache {
public:
    explicit OfflineCache(const MailTransport& transport);

    // Which messages the window wants cached first (store message ids), asked before every batch.
    using WantedIds = std::function<std::vector<std::int64_t>()>;
    using CacheReport = std::function<void(const MailCacheProgress&)>;
    // One pass: reports the progress, fetches what is missing (FetchMissing) unless the cache is
    // complete, then reports the progress again (also when the fetching failed, unless cancelled) and
    // marks it low on space when the pass stopped for that. Does nothing for another account or a POP3
    // account.
    void Prefetch(OfflineCacheStore& store, int account, const WantedIds& wanted, std::stop_token stop,
                  const CacheReport& report = {}) const;
    // Downloads and stores the documents of the account's messages that have none, wanted ones first.
    // Stops before a batch when the store's volume has less than 2,000,000,000 bytes free (true); false
    // when nothing is left. Folders that cannot be opened and messages the server does not return are
    // skipped for this run; any other failure ends it, keeping what was stored. progress.Stored follows
    // the documents stored; report gets it at most every 400 ms.
    bool FetchMissing(OfflineCacheStore& store, int account, const WantedIds& wanted, std::stop_token stop,
                      MailCacheProgress progress, const CacheReport& report = {}) const;
    static constexpr std::uint64_t CacheFreeSpace = 2'000'000'000;
    static constexpr std::chrono::milliseconds CacheReportInterval{400};

private:
    const MailTransport& transport_;
    const Profile& profile_;
};

}  // namespace tarnwick
