#include "accounts/MicrosoftSession.h"

#include "accounts/MicrosoftClient.h"
#include "accounts/MicrosoftMail.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// The token cache holds refresh tokens: its buffers are wiped when the last reader lets go.
std::shared_ptr<const Bytes> Hold(Bytes bytes) {
    return std::shared_ptr<const Bytes>(new Bytes(std::move(bytes)), [](const Bytes* b) {
        Wipe(*const_cast<Bytes*>(b));
        delete b;
    });
}

// Holds the session's request lock until the end of the scope; the wait ends early on a stop.
class RequestSlot {
  public:
    RequestSlot(std::counting_semaphore<>& lock, std::stop_token stop) : lock_(lock) {
        while (!lock_.try_acquire_for(std::chrono::milliseconds(50))) ThrowIfCancelled(stop);
    }
    RequestSlot(const RequestSlot&) = delete;
    ~RequestSlot() { lock_.release(); }

  private:
    std::counting_semaphore<>& lock_;
};

}  // namespace

MicrosoftSession::MicrosoftSession(std::string address, Guid clientId, Bytes tokenCache)
    : address_(std::move(address)), clientId_(clientId), cache_(Hold(std::move(tokenCache))) {}

void MicrosoftSession::SetCacheChanged(CacheChanged callback) {
    std::lock_guard lock(callbackMutex_);
    callback_ = std::move(callback);
}

bool MicrosoftSession::Matches(const Profile& profile) const {
    return MicrosoftMail::Matches(profile) && EqualsIgnoreCase(profile.Address, address_);
}

std::string MicrosoftSession::Serialize(std::span<const std::uint8_t> tokenCache) const {
    std::string text(kVersion);
    text += '\0';
    text += clientId_.ToString();
    text += '\0';
    text += Base64Encode(tokenCache);
    return text;
}

std::string MicrosoftSession::Serialize() const {
    return Serialize(*TokenCache());
}

void MicrosoftSession::Adopt(Bytes returned) {
    auto current = TokenCache();
    if (*current == returned) {
        Wipe(returned);
        return;
    }
    CacheChanged callback;
    {
        std::lock_guard lock(callbackMutex_);
        callback = callback_;
    }
    if (callback) {
        std::string text = Serialize(returned);
        try {
            callback(text);
        } catch (...) {
            Wipe(text);
            Wipe(returned);
            throw;
        }
        Wipe(text);
    }
    cache_.store(Hold(std::move(returned)), std::memory_order_release);
}

std::string MicrosoftSession::Access(const Profile& profile, std::stop_token stop, std::optional<int> service,
                                     bool interactive, bool write) {
    if (write && (!interactive || !service || (*service != 0 && *service != 1)))
        throw InvalidOperationException();
    if (!Matches(profile)) throw InvalidOperationException();
    const std::shared_ptr<MicrosoftSignInClient> client = MicrosoftSignInHook::Get();
    if (!client) throw InvalidOperationException();
    const std::optional<Guid> configured = MicrosoftMail::ClientId();
    if (!configured || *configured != clientId_) throw InvalidOperationException();

    const std::shared_ptr<const Bytes> snapshot = TokenCache();
    // The interactive request may wait for the user for minutes: it runs outside the lock, and its
    // answer counts only when no other request replaced the cache meanwhile.
    std::optional<MicrosoftToken> early;
    if (interactive && service)
        early = client->Graph(clientId_, address_, *snapshot, *service, true, stop, write);

    const RequestSlot slot(requestLock_, stop);
    const std::shared_ptr<const Bytes> current = TokenCache();
    MicrosoftToken result;
    if (!service)
        result = client->MailToken(clientId_, address_, *current, stop);
    else if (early && current == snapshot)
        result = std::move(*early);
    else
        // The same permission as asked: a write caller granted it interactively gets it silently now.
        result = client->Graph(clientId_, address_, *current, *service, false, stop, write);
    ThrowIfCancelled(stop);
    if (result.AccessToken.empty() || result.TokenCache.empty()) throw InvalidOperationException();
    Adopt(std::move(result.TokenCache));
    return std::move(result.AccessToken);
}

}  // namespace tarnwick
