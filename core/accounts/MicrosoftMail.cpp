#include "accounts/MicrosoftMail.h"

#include <cstdlib>
#include <mutex>

#include "accounts/MicrosoftClient.h"
#include "base/Errors.h"

#include "text/Case.h"

namespace tarnwick {

std::optional<Guid> MicrosoftMail::ClientId() {
    const char* value = std::getenv(std::string(kClientIdVariable).c_str());
    if (value == nullptr) return std::nullopt;
    auto id = Guid::Parse(value);
    if (!id || id->IsZero()) return std::nullopt;
    return id;
}

Profile MicrosoftMail::ProfileFor(const std::string& address, bool consumer) {
    Profile profile{address,
                    false,
                    {std::string(kImapHost), 993, false, address},
                    {std::string(consumer ? kConsumerSmtpHost : kSmtpHost), 587, true, address},
                    address,
                    std::string(kDefaultColor)};
    profile.Validate();
    return profile;
}

bool MicrosoftMail::Matches(const Profile& p) {
    if (p.Pop) return false;
    if (p.Incoming.Port != 993 || p.Incoming.StartTls || p.Outgoing.Port != 587 || !p.Outgoing.StartTls)
        return false;
    if (!EqualsIgnoreCase(p.Incoming.Login, p.Address) || !EqualsIgnoreCase(p.Outgoing.Login, p.Address))
        return false;
    if (!EqualsAsciiIgnoreCase(p.Incoming.Host, kImapHost)) return false;
    return EqualsAsciiIgnoreCase(p.Outgoing.Host, kSmtpHost) ||
           EqualsAsciiIgnoreCase(p.Outgoing.Host, kConsumerSmtpHost);
}

std::pair<Profile, AccountSecret> MicrosoftMail::Connect(const Profile* profile, bool consumer,
                                                         std::stop_token stop) {
    const std::shared_ptr<MicrosoftSignInClient> client = MicrosoftSignInHook::Get();
    const std::optional<Guid> clientId = ClientId();
    if (!client || !clientId || (profile != nullptr && !Matches(*profile))) throw InvalidOperationException();
    std::optional<std::string> hint;
    if (profile != nullptr) hint = profile->Address;
    MicrosoftSignedIn signedIn = client->SignIn(*clientId, hint, stop);
    ThrowIfCancelled(stop);
    if (profile != nullptr && !EqualsIgnoreCase(signedIn.Address, profile->Address))
        throw InvalidOperationException();
    Profile chosen = profile != nullptr ? *profile : ProfileFor(signedIn.Address, consumer);
    auto session =
        std::make_shared<MicrosoftSession>(signedIn.Address, *clientId, std::move(signedIn.TokenCache));
    return {std::move(chosen), AccountSecret{nullptr, std::move(session), {}, {}}};
}

namespace {
std::mutex gHookMutex;
std::shared_ptr<MicrosoftSignInClient> gHook;
}  // namespace

void MicrosoftSignInHook::Set(std::shared_ptr<MicrosoftSignInClient> client) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(client);
}

std::shared_ptr<MicrosoftSignInClient> MicrosoftSignInHook::Get() {
    std::lock_guard lock(gHookMutex);
    return gHook;
}

}  // namespace tarnwick
