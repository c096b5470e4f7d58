#pragma once
// The desktop implementation of the Microsoft sign-in hook: each request builds a fresh public client
// application over the account's token cache, runs, and hands the cache back as it then stands. The
// system browser shows the platform's pages (or the opener a test gives).
//
// Contract of Acquire: the cached account must be the only one whose user name is the address (else
// InvalidOperationException); a silent request that needs the user's interaction becomes an interactive
// one when allowed, else an UnauthorizedAccessException; the answer must come for the same home account
// and user name (else UnauthorizedAccessException), so a renewal can never switch the account's identity.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "accounts/MicrosoftClient.h"
#include "signin/BrowserOpener.h"
#include "signin/MicrosoftPublicClient.h"

namespace tarnwick {

class MicrosoftDesktopClient : public MicrosoftSignInClient {
  public:
    static constexpr std::string_view kMailResource = "https://outlook.office.com/";
    static constexpr std::string_view kGraphResource = "https://graph.microsoft.com/";
    // IMAP and SMTP, asked together in this order.
    static std::vector<std::string> MailPermissions();

    explicit MicrosoftDesktopClient(BrowserOpener& browser = BrowserOpener::System()) : browser_(browser) {}

    std::unique_ptr<MicrosoftPublicClient> Build(const Guid& clientId) const;

    MicrosoftSignedIn SignIn(const Guid& clientId, const std::optional<std::string>& loginHint,
                             std::stop_token stop) override;
    MicrosoftToken MailToken(const Guid& clientId, const std::string& address, const Bytes& tokenCache,
                             std::stop_token stop) override;
    MicrosoftToken Graph(const Guid& clientId, const std::string& address, const Bytes& tokenCache,
                         int service, bool interactive, std::stop_token stop, bool write) override;
    MicrosoftToken Acquire(const Guid& clientId, const std::string& address, const Bytes& tokenCache,
                           const std::vector<std::string>& permissions, bool interactive,
                           std::stop_token stop);

  private:
    BrowserOpener& browser_;
};

}  // namespace tarnwick
