#include <gtest/gtest.h>

#include <cstdlib>

#include "accounts/AccountSecret.h"
#include "accounts/GoogleMail.h"
#include "accounts/GoogleSession.h"
#include "accounts/MicrosoftMail.h"
#include "accounts/MicrosoftSession.h"
#include "base/Encoding.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

using namespace std::string_view_literals;

// One change to a preset profile and whether the changed profile still matches the provider.
struct Case {
    const char* why;
    void (*change)(Profile&);
    bool matches;
};

TEST(GoogleMail, IsGmail) {
    const std::pair<const char*, bool> cases[] = {
        {"jean@gmail.com", true},         {"JEAN@GMAIL.COM", true},         {"jean@GoogleMail.Com", true},
        {"jean@gmail.com.example", false}, {"gmail.com@example.test", false}, {"jean@notgmail.com", false},
        {"@gmail.com", true},             {"", false},
    };
    for (const auto& [address, gmail] : cases) EXPECT_EQ(GoogleMail::IsGmail(address), gmail) << address;
}

TEST(GoogleMail, ProfileAndMatches) {
    Profile p = GoogleMail::ProfileFor("jean@gmail.com");
    EXPECT_EQ(p, (Profile{"jean@gmail.com", false, {"imap.gmail.com", 993, false, "jean@gmail.com"},
                          {"smtp.gmail.com", 465, false, "jean@gmail.com"}, "jean@gmail.com", "#2563EB"}));
    EXPECT_THROW(GoogleMail::ProfileFor("not an address"), ArgumentException);

    const Case cases[] = {
        {"preset", [](Profile&) {}, true},
        {"587 with STARTTLS", [](Profile& x) { x.Outgoing.Port = 587; x.Outgoing.StartTls = true; }, true},
        {"587 without STARTTLS", [](Profile& x) { x.Outgoing.Port = 587; }, false},
        {"465 with STARTTLS", [](Profile& x) { x.Outgoing.StartTls = true; }, false},
        {"POP", [](Profile& x) { x.Pop = true; }, false},
        {"login case differs", [](Profile& x) { x.Incoming.Login = "Jean@gmail.com"; }, false},
        {"outgoing login differs", [](Profile& x) { x.Outgoing.Login = "JEAN@gmail.com"; }, false},
        {"host in upper case", [](Profile& x) { x.Incoming.Host = "IMAP.gmail.com"; }, false},
        {"other SMTP host", [](Profile& x) { x.Outgoing.Host = "smtp.example.test"; }, false},
        {"IMAP port 143", [](Profile& x) { x.Incoming.Port = 143; }, false},
        {"label and colour do not count", [](Profile& x) { x.Label = "Perso"; x.Color = "#000000"; }, true},
    };
    for (const auto& c : cases) {
        Profile q = p;
        c.change(q);
        EXPECT_EQ(GoogleMail::Matches(q), c.matches) << c.why;
    }
}

TEST(GoogleSession, TextAndScopes) {
    GoogleSession session("id.apps.googleusercontent.com", "refresh", std::nullopt,
                          std::string(GoogleMail::kScopeMail) + " " + std::string(GoogleMail::kScopeCalendar));
    EXPECT_EQ(session.Serialize(), std::string("google-oauth-v2\0id.apps.googleusercontent.com\0refresh\0"sv) +
                                       std::string(GoogleMail::kScopeMail) + " " +
                                       std::string(GoogleMail::kScopeCalendar));
    EXPECT_TRUE(session.Granted(GoogleMail::kScopeCalendar));
    EXPECT_FALSE(session.Granted("https://mail.google.com"));  // a prefix is not the scope
    EXPECT_FALSE(session.Granted(""));

    GoogleToken token;
    token.Scope = std::string(GoogleMail::kScopeContacts);
    GoogleSession fromToken("c", "r", token, std::nullopt);
    EXPECT_EQ(fromToken.Scope(), GoogleMail::kScopeContacts);
    GoogleSession unknown("c", "r", std::nullopt, std::nullopt);
    EXPECT_EQ(unknown.Scope(), "");
    EXPECT_EQ(unknown.Serialize(), std::string("google-oauth-v2\0c\0r\0"sv));

    AccountSecret secret;
    EXPECT_FALSE(GoogleMail::HasList(nullptr));
    EXPECT_FALSE(GoogleMail::HasList(&secret));
    EXPECT_FALSE(GoogleMail::Granted(secret, true));
    secret.Google = std::make_shared<GoogleSession>(
        "c", "r", std::nullopt, std::string(GoogleMail::kScopeCalendarList) + " " + std::string(GoogleMail::kScopeCalendar));
    EXPECT_TRUE(GoogleMail::HasList(&secret));
    EXPECT_FALSE(GoogleMail::HasDirectory(&secret));
    EXPECT_TRUE(GoogleMail::Granted(secret, true));
    EXPECT_FALSE(GoogleMail::Granted(secret, false));
}

TEST(Guid, TextForms) {
    const Guid expected = *Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    const char* forms[] = {
        "0f8fad5bd9cb469fa16570867728950e",
        "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "(0f8fad5b-d9cb-469f-a165-70867728950e)",
        "  0f8fad5b-d9cb-469f-a165-70867728950e\n",
        "{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}",
    };
    for (const char* form : forms) EXPECT_EQ(Guid::Parse(form), expected) << form;
    EXPECT_EQ(expected.ToString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    const char* bad[] = {"", "0f8fad5b", "0f8fad5b-d9cb-469f-a165-70867728950g", "{0f8fad5b-d9cb-469f-a165-70867728950e",
                         "0f8fad5b-d9cb469f-a165-70867728950e-", "{0x0f8fad5b,0xd9cb}"};
    for (const char* text : bad) EXPECT_EQ(Guid::Parse(text), std::nullopt) << text;
    EXPECT_TRUE(Guid::Parse("00000000-0000-0000-0000-000000000000")->IsZero());
}

TEST(MicrosoftMail, ClientIdFromEnvironment) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"not-a-guid", false},
        {"00000000-0000-0000-0000-000000000000", false},
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
    };
    for (const auto& [value, present] : cases) {
        setenv("TARNWICK_MICROSOFT_CLIENT_ID", value, 1);
        EXPECT_EQ(MicrosoftMail::ClientId().has_value(), present) << value;
    }
    unsetenv("TARNWICK_MICROSOFT_CLIENT_ID");
    EXPECT_EQ(MicrosoftMail::ClientId(), std::nullopt);
}

TEST(MicrosoftMail, ProfileAndMatches) {
    Profile work = MicrosoftMail::ProfileFor("anne@contoso.example", false);
    EXPECT_EQ(work.Outgoing, (Endpoint{"smtp.office365.com", 587, true, "anne@contoso.example"}));
    EXPECT_EQ(work.Incoming, (Endpoint{"outlook.office365.com", 993, false, "anne@contoso.example"}));
    Profile home = MicrosoftMail::ProfileFor("anne@outlook.com", true);
    EXPECT_EQ(home.Outgoing.Host, "smtp-mail.outlook.com");
    EXPECT_TRUE(MicrosoftMail::Matches(home));

    const Case cases[] = {
        {"preset", [](Profile&) {}, true},
        {"host in upper case", [](Profile& x) { x.Incoming.Host = "OUTLOOK.Office365.com"; }, true},
        {"login in another case", [](Profile& x) { x.Outgoing.Login = "Anne@Contoso.example"; }, true},
        {"consumer SMTP host", [](Profile& x) { x.Outgoing.Host = "smtp-mail.outlook.com"; }, true},
        {"outgoing port 465", [](Profile& x) { x.Outgoing.Port = 465; x.Outgoing.StartTls = false; }, false},
        {"POP", [](Profile& x) { x.Pop = true; }, false},
        {"other login", [](Profile& x) { x.Incoming.Login = "bob@contoso.example"; }, false},
        {"other IMAP host", [](Profile& x) { x.Incoming.Host = "imap.example.test"; }, false},
        {"IMAP with STARTTLS", [](Profile& x) { x.Incoming.StartTls = true; }, false},
    };
    for (const auto& c : cases) {
        Profile q = work;
        c.change(q);
        EXPECT_EQ(MicrosoftMail::Matches(q), c.matches) << c.why;
    }
}

TEST(MicrosoftSession, TextAndCacheAdoption) {
    const Guid id = *Guid::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    MicrosoftSession session("Anne@Contoso.example", id, ToBytes("cache-1"));
    EXPECT_EQ(session.Serialize(), std::string("msal-v1\0" "0f8fad5b-d9cb-469f-a165-70867728950e\0"sv) +
                                       Base64Encode(ToBytes("cache-1")));
    EXPECT_TRUE(session.Matches(MicrosoftMail::ProfileFor("anne@contoso.example", false)));
    EXPECT_FALSE(session.Matches(MicrosoftMail::ProfileFor("bob@contoso.example", false)));

    std::vector<std::string> written;
    session.SetCacheChanged([&](const std::string& text) { written.push_back(text); });
    session.Adopt(ToBytes("cache-1"));  // unchanged: nothing is written
    EXPECT_TRUE(written.empty());
    session.Adopt(ToBytes("cache-2"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], session.Serialize(ToBytes("cache-2")));
    EXPECT_EQ(*session.TokenCache(), ToBytes("cache-2"));

    // A failing write-back keeps the old cache, so the stored text and the session stay in step.
    session.SetCacheChanged([](const std::string&) { throw IOException("disk"); });
    EXPECT_THROW(session.Adopt(ToBytes("cache-3")), IOException);
    EXPECT_EQ(*session.TokenCache(), ToBytes("cache-2"));
}

}  // namespace
}  // namespace tarnwick
