#include "cloud/GoogleWorkspace.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <filesystem>

#include "base/Files.h"
#include "signin/GoogleSignIn.h"
#include "signin/ProviderHttp.h"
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

constexpr const char* kListTarget =
    "/calendar/v3/users/me/"
    "calendarList?maxResults=250&minAccessRole=reader&showHidden=true&fields=nextPageToken,items("
    "id,primary,summary,summaryOverride,accessRole,backgroundColor)";
constexpr const char* kDirectoryTarget =
    "/v1/"
    "people:searchDirectoryPeople?readMask=names,emailAddresses,organizations,phoneNumbers&pageSize=30&"
    "sources="
    "DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE&sources=DIRECTORY_SOURCE_TYPE_DOMAIN_CONTACT&query=";

class GoogleWorkspaceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fake_ = new RoutedGoogleFake();
        RoutedGoogleFake::RemoveClient();
        fake_->InstallClient();
    }
    static void TearDownTestSuite() {
        RoutedGoogleFake::RemoveClient();
        delete fake_;
    }
    void SetUp() override {
        fake_->Configure({{"refresh_tokens", {{"1//w", {{"scope", "openid"}}}}}});
        fake_->Http().ClearRequests();
    }

    // A Workspace account signed in with the calendar list and directory scopes (or the ones given).
    static AccountSecret Secret(std::string scope = std::string(GoogleMail::kScopeCalendarList) + " " +
                                                    std::string(GoogleMail::kScopeDirectory)) {
        return AccountSecret(
            std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//w", std::nullopt, scope), nullptr, {},
            {});
    }
    static void List(const std::string& pageToken, const json& page) {
        fake_->Http().Answer("GET", kListTarget + (pageToken.empty() ? "" : "&pageToken=" + pageToken), 200,
                             page.dump());
    }

    static inline RoutedGoogleFake* fake_ = nullptr;
};

TEST_F(GoogleWorkspaceTest, CalendarsPageFilterNameColourAndSort) {
    const std::string id = "team@group.calendar.google.com";
    List("",
         {{"nextPageToken", "p 2/=="},
          {"items",
           {{{"id", "ada@gmail.com"}, {"primary", true}, {"accessRole", "owner"}, {"summary", "Ada"}},
            {{"id", "busy@group.calendar.google.com"}, {"accessRole", "freeBusyReader"}, {"summary", "Busy"}},
            {{"id", "a/b"}, {"accessRole", "owner"}, {"summary", "Slash"}},
            {{"id", ".."}, {"accessRole", "owner"}},
            {{"id", "tab\tid"}, {"accessRole", "owner"}},
            {{"id", ""}, {"accessRole", "owner"}, {"summary", "No id"}},
            {{"id", id}, {"primary", false}, {"accessRole", "writer"}, {"summary", "Old name"}},
            {{"id", "holidays"},
             {"accessRole", "reader"},
             {"summaryOverride", "  "},
             {"summary", " beta "},
             {"backgroundColor", "#fff"}},
            {{"id", "ids-name"}, {"accessRole", "owner"}, {"backgroundColor", "#12345G"}}}}});
    List("p%202%2F%3D%3D",
         {{"items",
           {{{"id", id}, {"accessRole", "writer"}, {"summary", "Équipe"}, {"backgroundColor", "#A1b2C3"}},
            {{"id", "alpha"}, {"accessRole", "owner"}, {"summaryOverride", "Alpha"}}}}});

    icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("fr_FR"), status);
    const auto agendas = GoogleWorkspace(Secret()).Calendars({});
    icu::Locale::setDefault(previous, status);
    const std::vector<RemoteAgenda> expected = {{"alpha", "Alpha", "#397FCA", true},
                                                {"holidays", "beta", "#397FCA", false},
                                                {id, "Équipe", "#A1b2C3", true},
                                                {"ids-name", "ids-name", "#397FCA", true}};
    EXPECT_EQ(agendas, expected);
    // Every page was asked with a token of the session.
    int pages = 0;
    for (const auto& request : fake_->Http().Requests()) {
        if (!request.Target.starts_with("/calendar/")) continue;
        ++pages;
        EXPECT_TRUE(request.Headers.at("authorization").starts_with("Bearer ya29."));
    }
    EXPECT_EQ(pages, 2);
}

TEST_F(GoogleWorkspaceTest, CalendarsFailOnARepeatedPageTokenAndMalformedPages) {
    List("", {{"nextPageToken", "again"}, {"items", json::array()}});
    List("again", {{"nextPageToken", "again"}, {"items", json::array()}});
    EXPECT_THROW(GoogleWorkspace(Secret()).Calendars({}), InvalidDataException);
    for (const json& page : {json{{"kind", "calendar#calendarList"}}, json{{"items", json::object()}},
                             json{{"items", {{{"id", "x"}, {"accessRole", "owner"}, {"primary", "yes"}}}}}}) {
        List("", page);
        EXPECT_THROW(GoogleWorkspace(Secret()).Calendars({}), InvalidDataException) << page.dump();
    }
    fake_->Http().Answer("GET", kListTarget, 200, "not json");
    EXPECT_THROW(GoogleWorkspace(Secret()).Calendars({}), InvalidDataException);
}

TEST_F(GoogleWorkspaceTest, AnswersOutside2xxRedirectsAndOversizedBodiesAreHttpFailures) {
    const std::pair<int, std::string> answers[] = {
        {500, "{}"}, {302, ""}, {200, "{\"items\":[],\"pad\":\"" + std::string(8'000'000, 'x') + "\"}"}};
    for (const auto& [status, body] : answers) {
        fake_->Http().Answer("GET", kListTarget, status, body, "application/json",
                             {{"Location", "https://elsewhere.example.test/"}});
        try {
            GoogleWorkspace(Secret()).Calendars({});
            ADD_FAILURE() << status;
        } catch (const HttpRequestException& e) {
            // An oversized answer fails on the way, before its status counts.
            if (body.size() < 100) {
                EXPECT_EQ(e.StatusCode(), status);
            }
        }
    }
}

TEST_F(GoogleWorkspaceTest, ScopesAndTheSessionAreRequired) {
    EXPECT_EQ(MessageOf<GoogleMailException>([] { GoogleWorkspace{AccountSecret()}; }),
              "Reconnectez le compte Google.");
    EXPECT_EQ(MessageOf<GoogleMailException>([] { GoogleWorkspace(Secret("openid")).Calendars({}); }),
              "Autorisez la liste des agendas Google.");
    EXPECT_EQ(
        MessageOf<GoogleMailException>([] { GoogleWorkspace(Secret("openid")).Directory("ada", "", {}); }),
        "Autorisez l’annuaire Workspace.");
    // A revoked session's failure comes through.
    fake_->Configure({{"revoked", {"1//w"}}, {"refresh_tokens", {{"1//w", {{"scope", "openid"}}}}}});
    EXPECT_EQ(MessageOf<GoogleMailException>([] { GoogleWorkspace(Secret()).Calendars({}); }),
              "Autorisation Google expirée ou révoquée. Reconnectez le compte dans les paramètres.");
    EXPECT_TRUE(fake_->Http().Requests().size() == 1u);
}

TEST_F(GoogleWorkspaceTest, DirectorySearchReadsThePeopleAndTheNextPage) {
    const GoogleWorkspace workspace(Secret());
    const auto none = workspace.Directory("  é ", "", {});
    EXPECT_TRUE(none.first.empty() && none.second.empty());
    EXPECT_TRUE(fake_->Http().Requests().empty());

    fake_->Http().Answer(
        "GET", std::string(kDirectoryTarget) + "Du%20pont%26x&pageToken=t%2B1", 200,
        json{{"nextPageToken", "t2"},
             {"people",
              {{{"names", {{{"displayName", " Jeanne Dupont "}}}},
                {"emailAddresses", {{{"value", "jeanne@example.test"}}, {{"value", "second@example.test"}}}},
                {"organizations", {{{"title", "Ingénieure"}, {"department", "R&D"}}}},
                {"phoneNumbers", {{{"value", "+33 1 23 45 67 89"}}}}},
               {{"names", {{{"displayName", "Sans Adresse"}}}}, {"emailAddresses", json::array()}},
               {{"emailAddresses", {{{"value", "solo@example.test"}}}}, {"organizations", "not a list"}},
               {{"names", {{{"displayName", "Mauvaise"}}}},
                {"emailAddresses", {{{"value", "a@b.test, c@d.test"}}}}},
               // Neither a name nor, once checked, an address: nobody to offer.
               {{"emailAddresses", {{{"value", "Eve <eve@example.test>"}}}}},
               {{"emailAddresses", {{{"value", "bell\u0007@example.test"}}}}},
               {{"names", json::array()}}}}}
            .dump());
    const auto [people, next] = workspace.Directory(" Du pont&x ", "t+1", {});
    const std::vector<DirectoryPerson> expected = {
        {"Jeanne Dupont", "jeanne@example.test", "Ingénieure", "R&D", "+33 1 23 45 67 89"},
        {"Sans Adresse", "", "", "", ""},
        {"solo@example.test", "solo@example.test", "", "", ""},
        {"Mauvaise", "", "", "", ""}};
    EXPECT_EQ(people, expected);
    EXPECT_EQ(next, "t2");

    fake_->Http().Answer("GET", std::string(kDirectoryTarget) + "zz", 200, "{}");
    EXPECT_TRUE(workspace.Directory("zz", "", {}).first.empty());
    fake_->Http().Answer("GET", std::string(kDirectoryTarget) + "zz", 200, R"({"people":{}})");
    EXPECT_THROW(workspace.Directory("zz", "", {}), InvalidDataException);
}

TEST(DirectoryPerson, TextFormAndValueEquality) {
    const DirectoryPerson a{"N", "a@b.test", "J", "D", "P"};
    EXPECT_EQ(a.ToString(),
              "DirectoryPerson { Name = N, Address = a@b.test, Job = J, Department = D, Phone = P }");
    EXPECT_EQ(std::hash<DirectoryPerson>{}(a), std::hash<DirectoryPerson>{}(DirectoryPerson(a)));
    EXPECT_NE(a, (DirectoryPerson{"N", "a@b.test", "J", "D", "Q"}));
}

}  // namespace
}  // namespace tarnwick
