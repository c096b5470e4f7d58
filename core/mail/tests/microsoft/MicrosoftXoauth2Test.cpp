// A Microsoft account end to end on real peers: signed in against the fake identity platform, stored in
// a profile whose credentials go through the Secret Service, then logged in to Dovecot with XOAUTH2.
// Dovecot checks each token at the platform's introspection endpoint, so only a live token of the
// right user opens the mailbox; the renewal on the way is written back to the stored credentials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "accounts/MicrosoftClient.h"
#include "accounts/MicrosoftMail.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "signin/MicrosoftDesktopClient.h"
#include "signin/ProviderHttp.h"
#include "signin/tests/FollowingBrowser.h"
#include "support/DovecotPeer.h"
#include "support/KeyringPeer.h"
#include "support/MicrosoftIdentityFake.h"
#include "support/TestCa.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr const char* kAnne = "anne@contoso.example";
constexpr const char* kAppId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The transport's tokens as the window gives them: the session's silent mail token.
class SessionAccess : public SessionTokens {
  public:
    std::string Google(GoogleSession&, std::stop_token) override { throw InvalidOperationException(); }
    std::string Microsoft(MicrosoftSession& session, const Profile& profile, std::stop_token stop) override {
        return session.Access(profile, stop, std::nullopt, false, false);
    }
};

std::string OAuthSettings(const testing::TestCa& ca, testing::MicrosoftIdentityFake& identity) {
    const auto conf = identity.Server().Root() / "dovecot-oauth2.conf.ext";
    std::ofstream(conf) << "introspection_mode = post\n"
                           "introspection_url = https://127.0.0.1:"
                        << identity.Port()
                        << "/introspect\n"
                           "force_introspection = yes\n"
                           "username_attribute = email\n"
                           "active_attribute = active\n"
                           "active_value = true\n"
                           "tls_ca_cert_file = "
                        << ca.AuthorityPem().string() << "\n";
    return "auth_mechanisms = plain xoauth2 oauthbearer\n"
           "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " +
           conf.string() + "\n}\n";
}

TEST(MicrosoftXoauth2, SignedInAccountReadsItsDovecotMailbox) {
    testing::TestCa ca;
    testing::MicrosoftIdentityFake identity(
        ca.Issue("identity", {std::string("DNS:") + testing::MicrosoftIdentityFake::kHost, "IP:127.0.0.1"}));
    // Dovecot answers under Microsoft's IMAP host name; its password for Anne is never used.
    testing::DovecotPeer dovecot(ca.Issue("outlook", {"DNS:outlook.office365.com"}),
                                 {{kAnne, "not-the-token"}}, OAuthSettings(ca, identity));
    TlsTrust::TrustForTests(ca.AuthorityPem());
    TlsTrust::RouteForTests("outlook.office365.com", 993, dovecot.ImapsPort());
    ProviderHttp::TrustForTests(ca.AuthorityPem());
    ProviderHttp::RouteForTests(testing::MicrosoftIdentityFake::kHost, 443, identity.Port());
    ::setenv("TARNWICK_MICROSOFT_CLIENT_ID", kAppId, 1);
    testing::FollowingBrowser browser;
    MicrosoftSignInHook::Set(std::make_shared<MicrosoftDesktopClient>(browser));
    identity.AddUser(kAnne, "00000000-0000-0000-aaaa-000000000001", "9188040d-6c67-4c5b-b112-36a304b66dad");
    identity.NextUser(kAnne);
    identity.TokenLifetime(0);  // the sign-in's token is spent: the first login renews it

    auto [profile, signedIn] = MicrosoftMail::Connect(nullptr, true, {});
    EXPECT_EQ(profile.Outgoing.Host, MicrosoftMail::kConsumerSmtpHost);
    identity.TokenLifetime(3600);
    testing::ProfileStore store(profile);
    store.cache->Save(profile, &signedIn);
    std::optional<AccountSecret> secret = store.cache->Unlock(0);
    ASSERT_TRUE(secret && secret->Microsoft);
    const Bytes stored = *secret->Microsoft->TokenCache();
    dovecot.Deliver(kAnne, "INBOX",
                    "From: b@example.test\r\nTo: anne@contoso.example\r\nSubject: hello\r\n\r\nhi\r\n");

    MailTransport transport(profile, *secret, std::make_shared<SessionAccess>());
    ImapClient client;
    const ImapMailbox inbox = transport.Inbox(client, {});
    client.Disconnect({});
    EXPECT_EQ(inbox.Exists, 1u);
    EXPECT_EQ(identity.Grants("refresh_token"), 1);
    const auto asked = identity.Server().Requests();
    EXPECT_EQ(
        std::count_if(asked.begin(), asked.end(), [](const auto& r) { return r.Target == "/introspect"; }),
        1);
    // The renewed cache reached the stored credentials through the write-back.
    const auto reread = store.cache->Unlock(0);
    ASSERT_TRUE(reread && reread->Microsoft);
    EXPECT_NE(*reread->Microsoft->TokenCache(), stored);
    EXPECT_EQ(*reread->Microsoft->TokenCache(), *secret->Microsoft->TokenCache());

    // A token the platform no longer knows does not open the mailbox.
    MicrosoftSignInHook::Set(nullptr);
    class Stale : public SessionAccess {
        std::string Microsoft(MicrosoftSession&, const Profile&, std::stop_token) override {
            return "at-forged";
        }
    };
    MailTransport forged(profile, *secret, std::make_shared<Stale>());
    ImapClient other;
    EXPECT_THROW(forged.Inbox(other, {}), Exception);

    TlsTrust::RouteForTests("outlook.office365.com", 993, 0);
    ProviderHttp::RouteForTests(testing::MicrosoftIdentityFake::kHost, 443, 0);
    ::unsetenv("TARNWICK_MICROSOFT_CLIENT_ID");
}

}  // namespace
}  // namespace tarnwick
