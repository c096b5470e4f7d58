#include "signin/MicrosoftDesktopClient.h"

#include "base/Errors.h"
#include "text/Case.h"

namespace tarnwick {

std::vector<std::string> MicrosoftDesktopClient::MailPermissions() {
    return {std::string(kMailResource) + "IMAP.AccessAsUser.All", std::string(kMailResource) + "SMTP.Send"};
}

std::unique_ptr<MicrosoftPublicClient> MicrosoftDesktopClient::Build(const Guid& clientId) const {
    return std::make_unique<MicrosoftPublicClient>(clientId.ToString(), browser_);
}

MicrosoftSignedIn MicrosoftDesktopClient::SignIn(const Guid& clientId,
                                                 const std::optional<std::string>& loginHint,
                                                 std::stop_token stop) {
    const auto application = Build(clientId);
    const MicrosoftPublicClient::Result result =
        application->AcquireInteractive(MailPermissions(), std::nullopt, loginHint, stop);
    if (!application->CacheChanged()) throw InvalidOperationException();
    return {result.Owner.Username, application->SerializeCache()};
}

MicrosoftToken MicrosoftDesktopClient::MailToken(const Guid& clientId, const std::string& address,
                                                 const Bytes& tokenCache, std::stop_token stop) {
    return Acquire(clientId, address, tokenCache, MailPermissions(), false, stop);
}

MicrosoftToken MicrosoftDesktopClient::Graph(const Guid& clientId, const std::string& address,
                                             const Bytes& tokenCache, int service, bool interactive,
                                             std::stop_token stop, bool write) {
    if (service != 0 && service != 1) throw ArgumentOutOfRangeException("service");
    const char* permission = service == 1 ? (write ? "Calendars.ReadWrite" : "Calendars.ReadBasic")
                                          : (write ? "Contacts.ReadWrite" : "Contacts.Read");
    return Acquire(clientId, address, tokenCache, {std::string(kGraphResource) + permission}, interactive,
                   stop);
}

MicrosoftToken MicrosoftDesktopClient::Acquire(const Guid& clientId, const std::string& address,
                                               const Bytes& tokenCache,
                                               const std::vector<std::string>& permissions, bool interactive,
                                               std::stop_token stop) {
    const auto application = Build(clientId);
    application->LoadCache(tokenCache);
    std::optional<MicrosoftPublicClient::Account> chosen;
    for (const auto& account : application->Accounts()) {
        if (!EqualsIgnoreCase(account.Username, address)) continue;
        if (chosen) throw InvalidOperationException();  // two cached accounts claim the address
        chosen = account;
    }
    if (!chosen) throw InvalidOperationException();

    MicrosoftPublicClient::Result result;
    try {
        result = application->AcquireSilent(permissions, *chosen, stop);
    } catch (const MicrosoftInteractionRequiredException&) {
        if (!interactive) throw UnauthorizedAccessException();
        result = application->AcquireInteractive(permissions, chosen, std::nullopt, stop);
    }
    if (result.Owner.HomeAccountId != chosen->HomeAccountId ||
        !EqualsIgnoreCase(result.Owner.Username, address))
        throw UnauthorizedAccessException();
    Bytes cache = application->CacheChanged() ? application->SerializeCache() : tokenCache;
    return {std::move(result.AccessToken), std::move(cache)};
}

}  // namespace tarnwick
