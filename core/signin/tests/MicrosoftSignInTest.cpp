// Microsoft sign-in and sessions against a fake identity platform on loopback: the interactive sign-in
// through a browser that follows the platform's redirect, silent tokens from the cache and by the
// refresh grant, the session's request lock and write-back, and every refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "accounts/MicrosoftClient.h"
#include "accounts/MicrosoftMail.h"
#include "signin/LoopbackReceiver.h"
#include "signin/MicrosoftDesktopClient.h"
#include "signin/ProviderHttp.h"
#include "signin/tests/FollowingBrowser.h"
#include "support/MicrosoftIdentityFake.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using testing::FollowingBrowser;
using testing::MicrosoftIdentityFake;

constexpr const char* kAppId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kAnne = "anne@contoso.example";
constexpr const char* kBob = "bob@contoso.example";

std::string Parameter(const std::string& url, const char* name) {
    return QueryParameter(url.substr(url.find('/', 8)), name).value_or("(none)");
}

class MicrosoftSignIn : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new testing::TestCa();
        fake_ = new MicrosoftIdentityFake(
            ca_->Issue("identity", {std::string("DNS:") + MicrosoftIdentityFake::kHost}));
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(MicrosoftIdentityFake::kHost, 443, fake_->Port());
        fake_->AddUser(kAnne, "00000000-0000-0000-aaaa-000000000001", "72f988bf-86f1-41af-91ab-2d7cd011db47");
        fake_->AddUser(kBob, "00000000-0000-0000-bbbb-000000000002", "72f988bf-86f1-41af-91ab-2d7cd011db47");
    }
    static void TearDownTestSuite() {
        ProviderHttp::RouteForTests(MicrosoftIdentityFake::kHost, 443, 0);
        ProviderHttp::TrustForTests({});
        delete fake_;
        delete ca_;
    }
    void SetUp() override {
        ::setenv("TARNWICK_MICROSOFT_CLIENT_ID", kAppId, 1);
        browser_ = std::make_shared<FollowingBrowser>();
        client_ = std::make_shared<MicrosoftDesktopClient>(*browser_);
        MicrosoftSignInHook::Set(client_);
        fake_->NextUser(kAnne);
        fake_->RequireInteraction(false);
        fake_->AnswerRefreshAs("");
        fake_->TokenLifetime(3600);
    }
    void TearDown() override {
        MicrosoftSignInHook::Set(nullptr);
        ::unsetenv("TARNWICK_MICROSOFT_CLIENT_ID");
    }

    // A new account signed in as Anne, its write-backs counted.
    std::pair<Profile, std::shared_ptr<MicrosoftSession>> SignedIn() {
        auto [profile, secret] = MicrosoftMail::Connect(nullptr, false, {});
        secret.Microsoft->SetCacheChanged([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            written_.push_back(text);
        });
        return {profile, secret.Microsoft};
    }
    std::size_t Written() {
        std::lock_guard lock(mutex_);
        return written_.size();
    }

    static inline testing::TestCa* ca_ = nullptr;
    static inline MicrosoftIdentityFake* fake_ = nullptr;
    std::shared_ptr<FollowingBrowser> browser_;
    std::shared_ptr<MicrosoftDesktopClient> client_;
    std::mutex mutex_;
    std::vector<std::string> written_;
};

TEST_F(MicrosoftSignIn, SignsInThenHandsOutCachedAndRenewedTokens) {
    auto [profile, session] = SignedIn();
    EXPECT_EQ(profile, MicrosoftMail::ProfileFor(kAnne, false));
    EXPECT_EQ(session->Address(), kAnne);
    EXPECT_EQ(session->ClientId().ToString(), kAppId);
    const auto opened = browser_->Opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?"));
    EXPECT_EQ(Parameter(opened[0], "client_id"), kAppId);
    EXPECT_EQ(Parameter(opened[0], "prompt"), "select_account");
    EXPECT_EQ(Parameter(opened[0], "login_hint"), "(none)");
    EXPECT_EQ(Parameter(opened[0], "code_challenge_method"), "S256");
    EXPECT_TRUE(Parameter(opened[0], "redirect_uri").starts_with("http://localhost:"));
    EXPECT_TRUE(
        Parameter(opened[0], "scope")
            .starts_with(
                "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send"));

    // The sign-in's token is still good: the mail token comes from the cache, nothing is written.
    const int refreshes = fake_->Grants("refresh_token");
    const std::string mail = session->Access(profile, {}, std::nullopt, false, false);
    EXPECT_TRUE(mail.starts_with("at-"));
    EXPECT_EQ(fake_->Grants("refresh_token"), refreshes);
    EXPECT_EQ(Written(), 0u);

    // A calendar token is a refresh grant for another resource: the cache changes and is written back.
    const std::string calendars = session->Access(profile, {}, 1, false, false);
    EXPECT_NE(calendars, mail);
    EXPECT_EQ(fake_->Grants("refresh_token"), refreshes + 1);
    ASSERT_EQ(Written(), 1u);
    EXPECT_EQ(written_[0], session->Serialize());
    EXPECT_EQ(session->Access(profile, {}, 1, false, false), calendars);
    EXPECT_EQ(Written(), 1u);
}

TEST_F(MicrosoftSignIn, ConcurrentRequestsRenewOnce) {
    fake_->TokenLifetime(0);  // the sign-in's token is spent at once
    auto [profile, session] = SignedIn();
    fake_->TokenLifetime(3600);
    const int refreshes = fake_->Grants("refresh_token");
    // Without the session's lock the second request would spend the rotated refresh token again.
    std::string tokens[2];
    {
        std::jthread a[2];
        for (int i = 0; i < 2; ++i)
            a[i] = std::jthread([&, i] {
                try {
                    tokens[i] = session->Access(profile, {}, std::nullopt, false, false);
                } catch (const Exception& e) {
                    tokens[i] = std::string(e.name());
                }
            });
    }
    EXPECT_EQ(tokens[0], tokens[1]);
    EXPECT_TRUE(tokens[0].starts_with("at-"));
    EXPECT_EQ(fake_->Grants("refresh_token"), refreshes + 1);
    EXPECT_EQ(Written(), 1u);
}

TEST_F(MicrosoftSignIn, IdentityCannotChange) {
    auto [profile, session] = SignedIn();
    const auto before = session->TokenCache();

    // Signing in again as someone else is refused; the hint proposed the account's own address.
    fake_->NextUser(kBob);
    EXPECT_THROW(MicrosoftMail::Connect(&profile, false, {}), InvalidOperationException);
    EXPECT_EQ(Parameter(browser_->Opened().back(), "login_hint"), kAnne);
    EXPECT_EQ(Parameter(browser_->Opened().back(), "prompt"), "(none)");

    // A renewal answered with another identity's tokens is refused too, and nothing is adopted.
    fake_->TokenLifetime(0);
    fake_->NextUser(kAnne);
    auto [again, renewed] = SignedIn();
    fake_->AnswerRefreshAs(kBob);
    EXPECT_THROW(renewed->Access(again, {}, std::nullopt, false, false), UnauthorizedAccessException);
    EXPECT_EQ(Written(), 0u);
    EXPECT_EQ(session->TokenCache(), before);

    // The user refusing the page.
    fake_->NextUser("");
    EXPECT_THROW(MicrosoftMail::Connect(nullptr, true, {}), UnauthorizedAccessException);
}

TEST_F(MicrosoftSignIn, InteractionRequired) {
    fake_->TokenLifetime(0);
    auto [profile, session] = SignedIn();
    fake_->RequireInteraction(true);
    const auto opened = browser_->Opened().size();
    // Mail tokens are never interactive; a Graph request without interaction is refused the same way.
    EXPECT_THROW(session->Access(profile, {}, std::nullopt, false, false), UnauthorizedAccessException);
    EXPECT_THROW(session->Access(profile, {}, 0, false, false), UnauthorizedAccessException);
    EXPECT_EQ(browser_->Opened().size(), opened);
    EXPECT_EQ(Written(), 0u);

    // Interactive, the page opens for the account itself and the new tokens are adopted.
    fake_->TokenLifetime(3600);
    const std::string contacts = session->Access(profile, {}, 0, true, true);
    EXPECT_FALSE(contacts.empty());
    ASSERT_EQ(browser_->Opened().size(), opened + 1);
    EXPECT_EQ(Parameter(browser_->Opened().back(), "login_hint"), kAnne);
    EXPECT_EQ(Parameter(browser_->Opened().back(), "scope"),
              "https://graph.microsoft.com/Contacts.ReadWrite openid profile offline_access");
    EXPECT_EQ(Written(), 1u);
}

TEST_F(MicrosoftSignIn, Preconditions) {
    auto [profile, session] = SignedIn();
    const int codes = fake_->Grants("authorization_code"), refreshes = fake_->Grants("refresh_token");
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    Profile other = MicrosoftMail::ProfileFor(kBob, false);
    Profile pop = profile;
    pop.Pop = true;
    const Case cases[] = {
        {"write without interaction", [&] { session->Access(profile, {}, 1, false, true); }},
        {"write without a service", [&] { session->Access(profile, {}, std::nullopt, true, true); }},
        {"another account's profile", [&] { session->Access(other, {}, std::nullopt, false, false); }},
        {"not Microsoft's servers", [&] { session->Access(pop, {}, std::nullopt, false, false); }},
        {"another application id",
         [&] {
             ::setenv("TARNWICK_MICROSOFT_CLIENT_ID", "{11111111-2222-3333-4444-555555555555}", 1);
             session->Access(profile, {}, std::nullopt, false, false);
         }},
        {"no application id",
         [&] {
             ::setenv("TARNWICK_MICROSOFT_CLIENT_ID", "00000000-0000-0000-0000-000000000000", 1);
             MicrosoftMail::Connect(nullptr, false, {});
         }},
        {"no hook (a window-less mode)",
         [&] {
             MicrosoftSignInHook::Set(nullptr);
             session->Access(profile, {}, std::nullopt, false, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(c.call(), InvalidOperationException);
        ::setenv("TARNWICK_MICROSOFT_CLIENT_ID", kAppId, 1);
        MicrosoftSignInHook::Set(client_);
    }
    EXPECT_EQ(fake_->Grants("authorization_code"), codes);
    EXPECT_EQ(fake_->Grants("refresh_token"), refreshes);
    EXPECT_EQ(browser_->Opened().size(), 1u);

    const Guid app = *Guid::Parse(kAppId);
    EXPECT_THROW(client_->Graph(app, kAnne, *session->TokenCache(), 2, false, {}, false),
                 ArgumentOutOfRangeException);
    // The cache must hold exactly one account of the address.
    EXPECT_THROW(client_->MailToken(app, kBob, *session->TokenCache(), {}), InvalidOperationException);
    EXPECT_THROW(client_->MailToken(app, kAnne, ToBytes("not a cache"), {}), InvalidOperationException);
    const std::string twice =
        R"({"version":1,"accounts":[{"home_account_id":"a.t","username":"anne@contoso.example"},)"
        R"({"home_account_id":"b.t","username":"ANNE@contoso.example"}],"refresh_tokens":[],)"
        R"("access_tokens":[]})";
    EXPECT_THROW(client_->MailToken(app, kAnne, ToBytes(twice), {}), InvalidOperationException);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(session->Access(profile, stop.get_token(), std::nullopt, false, false),
                 OperationCanceledException);
    EXPECT_EQ(Written(), 0u);
}

}  // namespace
}  // namespace tarnwick
