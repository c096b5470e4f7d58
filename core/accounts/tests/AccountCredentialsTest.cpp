#include <gtest/gtest.h>

#include "accounts/AccountCredentials.h"
#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Encoding.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;

const Profile kPlain{"alice@example.test", false, {"imap.example.test", 993, false, "alice"},
                     {"smtp.example.test", 465, false, "alice"}, "Alice", "#112233"};

TEST(AccountCredentials, BindingCoversAddressAndServersOnly) {
    const auto base = AccountCredentials::Binding(kPlain);
    EXPECT_EQ(base, Sha256(ToBytes("alice@example.test\0False\0imap.example.test\0" "993\0False\0alice\0"
                                   "smtp.example.test\0" "465\0False\0alice"s)));
    Profile relabelled = kPlain;
    relabelled.Label = "Autre";
    relabelled.Color = "#000000";
    EXPECT_EQ(AccountCredentials::Binding(relabelled), base);
    void (*changes[])(Profile&) = {
        [](Profile& p) { p.Address = "Alice@example.test"; }, [](Profile& p) { p.Pop = true; },
        [](Profile& p) { p.Incoming.Host = "imap2.example.test"; }, [](Profile& p) { p.Incoming.Port = 143; },
        [](Profile& p) { p.Incoming.StartTls = true; }, [](Profile& p) { p.Incoming.Login = "bob"; },
        [](Profile& p) { p.Outgoing.Host = "smtp2.example.test"; }, [](Profile& p) { p.Outgoing.Port = 587; },
        [](Profile& p) { p.Outgoing.StartTls = true; }, [](Profile& p) { p.Outgoing.Login = "bob"; },
    };
    for (auto change : changes) {
        Profile p = kPlain;
        change(p);
        EXPECT_NE(AccountCredentials::Binding(p), base) << p.ToString();
    }
}

TEST(AccountCredentials, PasswordTexts) {
    EXPECT_EQ(AccountCredentials::Text({nullptr, nullptr, "in", "out"}), "in\0out"s);
    EXPECT_EQ(AccountCredentials::Text({}), "\0"s);
    auto back = AccountCredentials::Read(kPlain, "\0"s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->IncomingSecret, "");
    EXPECT_EQ(back->OutgoingSecret, "");
    try {
        AccountCredentials::Text({nullptr, nullptr, "pa\0ss"s, "out"});
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), "Le mot de passe ne peut pas contenir de caractère nul.");
    }
    EXPECT_THROW(AccountCredentials::Text({nullptr, nullptr, "in", "\0"s}), ArgumentException);
}

TEST(AccountCredentials, SessionTextsOnlyForTheirProvider) {
    const Profile gmail = GoogleMail::ProfileFor("jean@gmail.com");
    const Profile outlook = MicrosoftMail::ProfileFor("anne@outlook.com", true);
    const std::string cache = Base64Encode(ToBytes("cache"));
    struct Case {
        const Profile& profile;
        std::string text;
        const char* kind;  // "google", "microsoft", "none"
    };
    const Case cases[] = {
        {gmail, "google-oauth-v2\0id\0refresh\0scope a"s, "google"},
        {gmail, "google-oauth-v1\0id\0refresh"s, "google"},
        {kPlain, "google-oauth-v2\0id\0refresh\0scope"s, "none"},
        {outlook, "google-oauth-v2\0id\0refresh\0scope"s, "none"},
        {gmail, "google-oauth-v2\0id\0refresh"s, "none"},
        {outlook, "msal-v1\0" "0f8fad5b-d9cb-469f-a165-70867728950e\0"s + cache, "microsoft"},
        {outlook, "msal-v1\0{0F8FAD5B-D9CB-469F-A165-70867728950E}\0"s + cache, "microsoft"},
        {outlook, "msal-v1\0not-a-guid\0"s + cache, "none"},
        {gmail, "msal-v1\0" "0f8fad5b-d9cb-469f-a165-70867728950e\0"s + cache, "none"},
        {kPlain, "a\0b\0c"s, "none"},
        {kPlain, "single", "none"},
        {kPlain, "a\0b\0c\0d\0e"s, "none"},
    };
    for (const auto& c : cases) {
        auto secret = AccountCredentials::Read(c.profile, c.text);
        std::string kind = !secret ? "none" : secret->Google ? "google" : secret->Microsoft ? "microsoft" : "passwords";
        EXPECT_EQ(kind, c.kind) << c.text;
    }
    auto v1 = AccountCredentials::Read(gmail, "google-oauth-v1\0id\0refresh"s);
    EXPECT_EQ(v1->Google->Scope(), "");
    EXPECT_FALSE(v1->Google->Granted(GoogleMail::kScopeMail));
    auto ms = AccountCredentials::Read(outlook, "msal-v1\0" "0f8fad5b-d9cb-469f-a165-70867728950e\0"s + cache);
    EXPECT_EQ(ms->Microsoft->Address(), "anne@outlook.com");
    EXPECT_EQ(*ms->Microsoft->TokenCache(), ToBytes("cache"));
    EXPECT_THROW(AccountCredentials::Read(outlook, "msal-v1\0" "0f8fad5b-d9cb-469f-a165-70867728950e\0@@"s),
                 FormatException);

    // A session's text reads back as the same session.
    GoogleSession google("id", "refresh", std::nullopt, std::string("s1 s2"));
    auto again = AccountCredentials::Read(gmail, AccountCredentials::Text({std::shared_ptr<GoogleSession>(
                                                     &google, [](GoogleSession*) {}), nullptr, "ignored", ""}));
    EXPECT_EQ(again->Google->Serialize(), google.Serialize());
    EXPECT_EQ(again->IncomingSecret, "");
}

}  // namespace
}  // namespace tarnwick
