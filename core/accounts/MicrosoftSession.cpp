#include "accounts/MicrosoftSession.h"

#include "accounts/MicrosoftMail.h"
#include "base/Encoding.h"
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

std::string MicrosoftSession::Serialize() const { return Serialize(*TokenCache()); }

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

}  // namespace tarnwick
