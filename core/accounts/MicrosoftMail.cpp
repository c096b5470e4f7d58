#include "accounts/MicrosoftMail.h"

#include <cstdlib>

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
    if (p.Incoming.Port != 993 || p.Incoming.StartTls || p.Outgoing.Port != 587 || !p.Outgoing.StartTls) return false;
    if (!EqualsIgnoreCase(p.Incoming.Login, p.Address) || !EqualsIgnoreCase(p.Outgoing.Login, p.Address)) return false;
    if (!EqualsAsciiIgnoreCase(p.Incoming.Host, kImapHost)) return false;
    return EqualsAsciiIgnoreCase(p.Outgoing.Host, kSmtpHost) || EqualsAsciiIgnoreCase(p.Outgoing.Host, kConsumerSmtpHost);
}

}  // namespace tarnwick
