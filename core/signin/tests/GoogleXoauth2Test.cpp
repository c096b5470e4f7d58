// The whole way of a Google session's token to the mail server: signed in against the fake Google, the
// session's access token logs in to Dovecot over XOAUTH2, where Dovecot's OAuth2 password database checks
// it at the fake's token information endpoint, as Gmail checks Google's tokens.
#include <gtest/gtest.h>

#include <fstream>

#include "base/Errors.h"
#include "base/Files.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/SessionTokens.h"
#include "signin/GoogleSignIn.h"
#include "signin/ProviderHttp.h"
#include "support/DovecotPeer.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::DovecotPeer;
using testing::GoogleFake;
using testing::RoutedGoogleFake;

class SignInTokens : public SessionTokens {
  public:
    std::string Google(GoogleSession& session, std::stop_token stop) override {
        return GoogleSignIn::Access(session, stop);
    }
    std::string Microsoft(MicrosoftSession&, const Profile&, std::stop_token) override {
        throw InvalidOperationException();
    }
};

TEST(GoogleXoauth2, TheSessionsTokenLogsInToTheMailServer) {
    RoutedGoogleFake google;
    RoutedGoogleFake::RemoveClient();
    google.InstallClient();
    google.Configure({{"refresh_tokens",
                       {{"1//ada", {{"scope", "https://mail.google.com/"}, {"email", "ada@gmail.com"}}},
                        {"1//bob", {{"scope", "https://mail.google.com/"}, {"email", "bob@gmail.com"}}}}}});

    TempDirectory conf;
    {
        std::ofstream out(conf.path() / "oauth2.conf.ext");
        out << "tokeninfo_url = https://127.0.0.1:" << google.Port() << "/oauth2/v3/tokeninfo?access_token=\n"
            << "username_attribute = email\n"
            << "tls_ca_cert_file = " << google.Authority().AuthorityPem().string() << "\n";
    }
    fs::permissions(conf.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    DovecotPeer dovecot(google.Authority().Issue("gmail", {"DNS:imap.gmail.com"}),
                        {{"ada@gmail.com", "unused-password"}},
                        "auth_mechanisms = plain login xoauth2 oauthbearer\n"
                        "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " +
                            (conf.path() / "oauth2.conf.ext").string() + "\n}\n");
    TlsTrust::TrustForTests(google.Authority().AuthorityPem());
    TlsTrust::RouteForTests("imap.gmail.com", 993, dovecot.ImapsPort());

    auto tokens = std::make_shared<SignInTokens>();
    auto secretOf = [](const char* refreshToken) {
        return AccountSecret(
            std::make_shared<GoogleSession>(GoogleFake::kClientId, refreshToken, std::nullopt,
                                            std::string(GoogleMail::kScopeMail)),
            nullptr, {}, {});
    };
    const Profile ada = GoogleMail::ProfileFor("ada@gmail.com");
    EXPECT_NO_THROW(MailTransport(ada, secretOf("1//ada"), tokens).CheckIncoming({}));
    // Another identity's valid token does not open this mailbox.
    EXPECT_ANY_THROW(MailTransport(ada, secretOf("1//bob"), tokens).CheckIncoming({}));
    int checked = 0;
    for (const auto& request : google.Http().Requests())
        checked += request.Target.starts_with("/oauth2/v3/tokeninfo?");
    EXPECT_EQ(checked, 2);

    TlsTrust::RouteForTests("imap.gmail.com", 993, 0);
    TlsTrust::TrustForTests({});
    RoutedGoogleFake::RemoveClient();
}

}  // namespace
}  // namespace tarnwick
