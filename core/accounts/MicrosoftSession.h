#pragma once
// One Microsoft account's session. The identity client's whole serialized token cache is the session's
// state: it is handed back for every token request, and every change of it is reported through the
// cache-changed callback so that the stored credentials follow. Text form: "msal-v1", the application
// id (8-4-4-4-12, lower case), the token cache in Base64, joined by NUL.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "accounts/Profile.h"
#include "base/Bytes.h"
#include "base/Guid.h"

namespace tarnwick {

class MicrosoftSession {
  public:
    static constexpr std::string_view kVersion = "msal-v1";
    using CacheChanged = std::function<void(const std::string& sessionText)>;

    MicrosoftSession(std::string address, Guid clientId, Bytes tokenCache);
    MicrosoftSession(const MicrosoftSession&) = delete;
    MicrosoftSession& operator=(const MicrosoftSession&) = delete;

    const std::string& Address() const { return address_; }
    const Guid& ClientId() const { return clientId_; }
    // The current token cache; replaced as a whole, never changed in place.
    std::shared_ptr<const Bytes> TokenCache() const { return cache_.load(std::memory_order_acquire); }
    void SetCacheChanged(CacheChanged callback);

    // A Microsoft account whose address is this session's, letter case ignored.
    bool Matches(const Profile& profile) const;
    // The session text for a token cache (this session's id); the caller wipes it when done.
    std::string Serialize(std::span<const std::uint8_t> tokenCache) const;
    std::string Serialize() const;
    // Takes the cache a token request returned: when it differs from the current one, the callback (if
    // any) gets its session text first, then it becomes the current cache. A failing callback leaves the
    // cache as it was. Callers hold the session's request lock.
    void Adopt(Bytes returned);

    // An access token through the sign-in hook. Service none: the mail token (IMAP and SMTP); 0: Graph
    // contacts; 1: Graph calendars. Interactive lets the identity client show its page; write asks for
    // the read-write permission and needs interactive and a service. The requests of one session run one
    // at a time, and a changed cache is adopted (and written back) before the token is returned.
    // Throws InvalidOperationException (no hook, no or another application id, another account, an empty
    // answer), UnauthorizedAccessException (interaction required but not allowed, another identity),
    // OperationCanceledException; the hook's other failures pass through. The session's cache is then
    // unchanged.
    std::string Access(const Profile& profile, std::stop_token stop, std::optional<int> service,
                       bool interactive, bool write);

  private:
    std::string address_;
    Guid clientId_;
    std::atomic<std::shared_ptr<const Bytes>> cache_;
    std::mutex callbackMutex_;
    CacheChanged callback_;
    // Serialises the token requests of this session; the wait for it can be cancelled.
    std::counting_semaphore<> requestLock_{1};
};

}  // namespace tarnwick
