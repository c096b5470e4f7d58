#include "signin/GoogleSignIn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "base/Files.h"
#include "keys/ProfileFile.h"
#include "signin/IdToken.h"
#include "signin/LoopbackReceiver.h"
#include "signin/ProviderHttp.h"
#include "signin/TokenEndpoint.h"
#include "support/Failures.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::GoogleFake;
using testing::MessageOf;
using testing::RoutedGoogleFake;

constexpr std::string_view kAllScopes =
    "openid email https://mail.google.com/ https://www.googleapis.com/auth/carddav "
    "https://www.googleapis.com/auth/calendar.events "
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly";

// What the browser does with the redirect: a plain GET of the loopback URL.
void LoopbackGet(const std::string& url) {
    const std::smatch parts = [&] {
        std::smatch m;
        std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*))"));
        return m;
    }();
    ASSERT_FALSE(parts.empty()) << url;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(parts[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + parts[2].str() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[1024];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
}

// A browser that follows the authorization page's redirect back to the receiver, optionally changing
// the redirect on the way (an attacker's, or a stale tab's).
class FollowingOpener : public BrowserOpener {
  public:
    std::function<std::string(std::string)> Change = [](std::string location) { return location; };
    std::string Opened;

    void Open(const std::string& url) override {
        Opened = url;
        follower_ = std::thread([this, url] {
            const ProviderAnswer page = ProviderHttp::Get(url, {}, {});
            if (page.Status == 302) LoopbackGet(Change(page.Location));
        });
    }
    ~FollowingOpener() override {
        if (follower_.joinable()) follower_.join();
    }

  private:
    std::thread follower_;
};

class GoogleSignInTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fake_ = new RoutedGoogleFake(); }
    static void TearDownTestSuite() { delete fake_; }
    void SetUp() override {
        RoutedGoogleFake::RemoveClient();
        fake_->Configure(json::object());
        fake_->Http().ClearRequests();
    }
    static void InstallClient(const std::string& text = {}, bool replace = false) {
        fake_->InstallClient(text, replace);
    }

    static std::vector<std::string> Leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(GoogleSignIn::ClientFile().parent_path()))
            if (entry.path().filename().string().starts_with("google-oauth.json."))
                names.push_back(entry.path().filename());
        return names;
    }

    static inline RoutedGoogleFake* fake_ = nullptr;
};

TEST_F(GoogleSignInTest, InstallKeepsTheClientProtectedAndReplacesItOnlyWhenAsked) {
    EXPECT_EQ(MessageOf<GoogleMailException>([] { GoogleSignIn::Config(); }),
              "Configuration Google manquante sur ce PC. Ouvrez Ajouter un compte → Google.");
    InstallClient();
    const std::string stored = ReadAllText(GoogleSignIn::ClientFile());
    EXPECT_TRUE(ProfileFile::Protected(stored));
    EXPECT_EQ(stored.find(GoogleFake::kClientSecret), std::string::npos);
    EXPECT_EQ(GoogleSignIn::Config(),
              (GoogleClientSecrets{GoogleFake::kClientId, GoogleFake::kClientSecret}));

    const std::string other =
        R"({"installed":{"client_id":"9-other.apps.googleusercontent.com","client_secret":"s2"}})";
    EXPECT_EQ(MessageOf<IOException>([&] { InstallClient(other); }),
              "Un client Google est déjà installé sur ce PC.");
    EXPECT_EQ(ReadAllText(GoogleSignIn::ClientFile()), stored);
    InstallClient(other, true);
    EXPECT_EQ(GoogleSignIn::Config().ClientId, "9-other.apps.googleusercontent.com");

    EXPECT_EQ(MessageOf<GoogleMailException>([] { InstallClient(std::string(65537, ' '), true); }),
              "Fichier de configuration trop volumineux.");
    EXPECT_EQ(MessageOf<GoogleMailException>([] { InstallClient(R"({"web":{}})", true); }),
              "Choisissez le fichier JSON d’un client OAuth Google de type Application de bureau.");
    EXPECT_EQ(GoogleSignIn::Config().ClientId, "9-other.apps.googleusercontent.com");
    EXPECT_TRUE(Leftovers().empty());

    // A plaintext client file put there by hand is read and rewritten protected.
    WriteAllText(GoogleSignIn::ClientFile(), fake_->ClientFile());
    EXPECT_EQ(GoogleSignIn::Config().ClientId, GoogleFake::kClientId);
    EXPECT_TRUE(ProfileFile::Protected(ReadAllText(GoogleSignIn::ClientFile())));
}

TEST_F(GoogleSignInTest, ConnectSignsInWithPkceAndReturnsTheVerifiedIdentity) {
    InstallClient();
    fake_->Configure({{"email", "Ada.Lovelace@gmail.com"}});
    FollowingOpener browser;
    const int before = fake_->Refreshes();
    auto [profile, secret] = GoogleSignIn::Connect(std::string("someone.else@gmail.com"), {}, true, browser);

    EXPECT_EQ(profile, GoogleMail::ProfileFor("Ada.Lovelace@gmail.com"));
    ASSERT_TRUE(secret.Google);
    EXPECT_FALSE(secret.Microsoft);
    EXPECT_TRUE(secret.IncomingSecret.empty() && secret.OutgoingSecret.empty());
    EXPECT_EQ(secret.Google->ClientId(), GoogleFake::kClientId);
    EXPECT_TRUE(secret.Google->RefreshToken().starts_with("1//"));
    EXPECT_EQ(secret.Google->Scope(),
              std::string(kAllScopes) + " https://www.googleapis.com/auth/directory.readonly");
    EXPECT_TRUE(GoogleMail::HasDirectory(&secret) && GoogleMail::HasList(&secret));
    EXPECT_TRUE(GoogleMail::Granted(secret, true) && GoogleMail::Granted(secret, false));
    // The held token serves the first access without a refresh.
    EXPECT_TRUE(GoogleSignIn::Access(*secret.Google, {}).starts_with("ya29."));
    EXPECT_EQ(fake_->Refreshes(), before);

    const std::string& url = browser.Opened;
    ASSERT_TRUE(url.starts_with("https://accounts.google.com/o/oauth2/v2/auth?")) << url;
    auto parameter = [&](const char* name) { return QueryParameter(url, name).value_or("(none)"); };
    EXPECT_EQ(parameter("response_type"), "code");
    EXPECT_EQ(parameter("scope"),
              std::string(kAllScopes) + " https://www.googleapis.com/auth/directory.readonly");
    EXPECT_EQ(parameter("prompt"), "select_account consent");
    EXPECT_EQ(parameter("access_type"), "offline");
    EXPECT_EQ(parameter("code_challenge_method"), "S256");
    EXPECT_EQ(parameter("login_hint"), "someone.else@gmail.com");
    EXPECT_TRUE(std::regex_match(parameter("state"), std::regex("[0-9A-F]{64}")));
    EXPECT_TRUE(
        std::regex_match(parameter("redirect_uri"), std::regex(R"(http://127\.0\.0\.1:\d+/authorize/)")));
    EXPECT_EQ(url.find(GoogleFake::kClientSecret), std::string::npos);
    // The code went back with the verifier of the challenge and the same redirect URI.
    bool exchanged = false;
    for (const auto& request : fake_->Http().Requests())
        if (request.Method == "POST" && request.Target == "/token") {
            exchanged = true;
            const std::string form = "/?" + request.Body;
            EXPECT_EQ(QueryParameter(form, "grant_type"), "authorization_code");
            EXPECT_EQ(QueryParameter(form, "redirect_uri"), parameter("redirect_uri"));
            EXPECT_EQ(QueryParameter(form, "code_verifier").value_or("").size(), 43u);
        }
    EXPECT_TRUE(exchanged);
}

TEST_F(GoogleSignInTest, ConnectRefusesWhatGoogleOrTheUserDidNotGrant) {
    InstallClient();
    const std::string refused =
        "Autorisation Google annulée ou refusée. Vérifiez les règles de votre organisation.";
    const std::string gmail = "Autorisez l’accès à Gmail pour recevoir et envoyer vos messages.";
    struct Case {
        json settings;
        std::string message;
    };
    const Case cases[] = {
        {{{"deny", true}}, refused},
        {{{"withhold", {"https://mail.google.com/"}}}, gmail},
        {{{"omit_refresh_token", true}}, gmail},
        {{{"omit_id_token", true}}, gmail},
        {{{"email_verified", false}}, "Adresse Google non vérifiée."},
    };
    for (const auto& c : cases) {
        fake_->Configure(c.settings);
        FollowingOpener browser;
        EXPECT_EQ(
            MessageOf<GoogleMailException>([&] { GoogleSignIn::Connect(std::nullopt, {}, false, browser); }),
            c.message)
            << c.settings.dump();
    }
    // Without a scope list Google granted what was asked.
    fake_->Configure({{"omit_scope", true}});
    FollowingOpener quiet;
    EXPECT_EQ(GoogleSignIn::Connect(std::nullopt, {}, false, quiet).second.Google->Scope(), "");

    // A redirect that does not carry this request's state is not taken, whatever its code.
    fake_->Configure(json::object());
    FollowingOpener forged;
    forged.Change = [](std::string location) {
        return std::regex_replace(location, std::regex("state=[0-9A-F]+"), "state=" + std::string(64, 'A'));
    };
    EXPECT_EQ(MessageOf<GoogleMailException>([&] { GoogleSignIn::Connect(std::nullopt, {}, false, forged); }),
              refused);
}

TEST_F(GoogleSignInTest, ConnectRefusesAnIdTokenWithABadSignatureIssuerAudienceExpiryOrNonce) {
    InstallClient();
    for (const char* spoil : {"bad-signature", "issuer", "audience", "expired", "nonce"}) {
        fake_->Configure({{"id_token", spoil}});
        FollowingOpener browser;
        try {
            GoogleSignIn::Connect(std::nullopt, {}, false, browser);
            ADD_FAILURE() << spoil << " was taken";
        } catch (const IdTokenRejectedException& e) {
            EXPECT_EQ(e.Check(), std::string_view(spoil) == "bad-signature" ? "signature" : spoil);
        }
    }
}

TEST_F(GoogleSignInTest, ConnectEndsOnTheStop) {
    InstallClient();
    struct Idle : BrowserOpener {
        void Open(const std::string&) override {}
    } idle;
    std::stop_source stop;
    auto connecting = std::async(std::launch::async,
                                 [&] { GoogleSignIn::Connect(std::nullopt, stop.get_token(), false, idle); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
    EXPECT_THROW(connecting.get(), OperationCanceledException);
}

TEST_F(GoogleSignInTest, RefreshTellsARevokedGrantAndAChangedClientFromOtherRefusals) {
    InstallClient();
    fake_->Configure(
        {{"refresh_tokens", {{"1//known", {{"scope", "openid"}}}}}, {"revoked", {"1//revoked"}}});
    const GoogleToken token = GoogleSignIn::Refresh(GoogleFake::kClientId, "1//known", {});
    EXPECT_TRUE(token.AccessToken.starts_with("ya29."));
    EXPECT_EQ(token.ExpiresInSeconds, 3599);
    EXPECT_EQ(MessageOf<GoogleMailException>(
                  [] { GoogleSignIn::Refresh(GoogleFake::kClientId, "1//revoked", {}); }),
              "Autorisation Google expirée ou révoquée. Reconnectez le compte dans les paramètres.");
    EXPECT_EQ(MessageOf<GoogleMailException>(
                  [] { GoogleSignIn::Refresh("5-old.apps.googleusercontent.com", "1//known", {}); }),
              "Le client Google a changé. Reconnectez votre compte.");
    // The client's secret was reset at Google: a refusal the user cannot mend by signing in again.
    fake_->Configure(
        {{"client_secret", "rotated"}, {"refresh_tokens", {{"1//known", {{"scope", "openid"}}}}}});
    try {
        GoogleSignIn::Refresh(GoogleFake::kClientId, "1//known", {});
        ADD_FAILURE();
    } catch (const TokenRefusedException& e) {
        EXPECT_EQ(e.Error(), "invalid_client");
    }
}

TEST_F(GoogleSignInTest, ConcurrentAccessRefreshesOnceAndKeepsTheSessionsOwnTokenAndScope) {
    InstallClient();
    fake_->Configure(
        {{"refresh_tokens", {{"1//stored", {{"scope", "openid https://mail.google.com/ extra"}}}}},
         {"refresh_delay", 0.3}});
    // Read back from storage: no token response, scope unknown.
    GoogleSession session(GoogleFake::kClientId, "1//stored", std::nullopt, std::string());
    const int before = fake_->Refreshes();
    EXPECT_FALSE(session.Granted(GoogleMail::kScopeMail));
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return GoogleSignIn::Access(session, {}); }));
    std::set<std::string> tokens;
    for (auto& call : calls) tokens.insert(call.get());
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_EQ(fake_->Refreshes(), before + 1);
    EXPECT_EQ(session.RefreshToken(), "1//stored");
    EXPECT_EQ(session.Scope(), "");

    // A token that expires within two minutes is refreshed on every access.
    fake_->Configure({{"refresh_tokens", {{"1//stored", {{"scope", "openid"}}}}}, {"expires_in", 100}});
    session.SetToken({});
    const std::string shortLived = GoogleSignIn::Access(session, {});
    EXPECT_NE(GoogleSignIn::Access(session, {}), shortLived);
    EXPECT_EQ(fake_->Refreshes(), before + 3);
}

TEST_F(GoogleSignInTest, AWaitingAccessEndsOnItsStop) {
    InstallClient();
    fake_->Configure({{"refresh_tokens", {{"1//slow", {{"scope", "openid"}}}}}, {"refresh_delay", 1.0}});
    GoogleSession session(GoogleFake::kClientId, "1//slow", std::nullopt, std::nullopt);
    auto first = std::async(std::launch::async, [&] { return GoogleSignIn::Access(session, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::stop_source stop;
    auto second =
        std::async(std::launch::async, [&] { return GoogleSignIn::Access(session, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
    EXPECT_THROW(second.get(), OperationCanceledException);
    EXPECT_FALSE(first.get().empty());
}

TEST(GoogleSignInFresh, ATokenIsReusedOnlyWhileItExpiresMoreThanTwoMinutesAhead) {
    const std::int64_t now = 1'800'000'000;
    const std::pair<std::optional<std::int64_t>, bool> cases[] = {
        {120, false}, {121, true}, {3599, true}, {std::nullopt, false}, {-5, false}};
    for (const auto& [lifetime, fresh] : cases) {
        GoogleToken token;
        token.IssuedUtc = now;
        token.ExpiresInSeconds = lifetime;
        EXPECT_EQ(GoogleSignIn::Fresh(token, now), fresh) << lifetime.value_or(-1);
    }
}

}  // namespace
}  // namespace tarnwick
