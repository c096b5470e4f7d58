#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/Encoding.h"
#include "signin/ProviderHttp.h"
#include "support/HttpsFake.h"
#include "support/ManifestSigner.h"
#include "support/TestCa.h"
#include "support/TlsRefusals.h"
#include "update/AppUpdate.h"

namespace tarnwick {
namespace {

using Json = nlohmann::json;
constexpr const char* kSite = "updates.example.test";
constexpr const char* kCode = "code.example.test";
constexpr const char* kDigest = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";

Json Release(const std::string& version = "1.2.0", std::int64_t build = 7) {
    return Json{{"product", "Tarnwick-Stable"},
                {"build", build},
                {"version", version},
                {"files",
                 {{"linux-x64",
                   {{"sha256", kDigest},
                    {"bytes", 1'048'576},
                    {"url", std::string("https://") + kCode + "/maker/tarnwick/releases/download/v" + version +
                                "/tarnwick.deb"}}}}}};
}

class AppUpdateTest : public ::testing::Test {
protected:
    UpdateChannel Channel() const {
        return {"linux-x64", key.PublicKey(), kSite, kCode, "/maker/tarnwick/releases/download/v"};
    }
    std::optional<AppUpdate> Parse(const Json& payload) const { return AppUpdate::Parse(key.Manifest(payload.dump()), Channel()); }
    testing::ManifestSigner key;
};

TEST_F(AppUpdateTest, AnswersTheSignedReleaseForThisPlatform) {
    const auto update = Parse(Release());
    ASSERT_TRUE(update);
    EXPECT_EQ(*update, (AppUpdate{"1.2.0", 7, std::string("https://") + kCode +
                                                  "/maker/tarnwick/releases/download/v1.2.0/tarnwick.deb",
                                  1'048'576, kDigest}));
}

TEST_F(AppUpdateTest, RefusesAChangedPayloadAnotherKeyAndBrokenEnvelopes) {
    const std::string payload = Release().dump();
    std::string changed = payload;
    changed[changed.find("1.2.0")] = '2';
    EXPECT_THROW(AppUpdate::Parse(testing::ManifestSigner::Manifest(changed, key.Sign(payload)), Channel()), InvalidDataException);
    const testing::ManifestSigner other;
    EXPECT_THROW(AppUpdate::Parse(other.Manifest(payload), Channel()), InvalidDataException);
    EXPECT_THROW(AppUpdate::Parse(testing::ManifestSigner::Manifest(payload, Bytes(63, 1)), Channel()), InvalidDataException);
    EXPECT_THROW(AppUpdate::Parse("not json", Channel()), InvalidDataException);
    EXPECT_THROW(AppUpdate::Parse(R"({"payload":"e30="})", Channel()), KeyNotFoundException);
    EXPECT_THROW(AppUpdate::Parse(R"({"payload":"e30=","signature":7})", Channel()), FormatException);
    EXPECT_THROW(AppUpdate::Parse(R"({"payload":"e30","signature":"AAAA"})", Channel()), FormatException);
    UpdateChannel rsa = Channel();
    rsa.PublicKey = "AAAA";
    EXPECT_THROW(AppUpdate::Parse(key.Manifest(payload), rsa), CryptographicException);
}

TEST_F(AppUpdateTest, ReadsOnlyCanonicalVersionsOfThreeOrFourNumbers) {
    for (const char* accepted : {"1.2.0", "1.2.0.4", "10.0.1"}) EXPECT_TRUE(Parse(Release(accepted))) << accepted;
    for (const char* refused : {"1.2", "1.02.0", " 1.2.0", "1.2.0 ", "+1.2.0", "1.2.0.4.5", "1..2", "1.2.x",
                                "99999999999.0.0"})
        EXPECT_THROW(Parse(Release(refused)), InvalidDataException) << refused;
}

TEST_F(AppUpdateTest, AnswersNoneBelowTheFloorsOrWithoutThisPlatform) {
    EXPECT_FALSE(Parse(Release("9.0.0", 2)));
    EXPECT_FALSE(Parse(Release("1.0.0", 3)));
    EXPECT_FALSE(Parse(Release("1.0.0.9", 3)));
    EXPECT_TRUE(Parse(Release("1.0.1", 3)));
    EXPECT_TRUE(Parse(Release("1.0.1.0", 3)));
    Json elsewhere = Release();
    elsewhere["files"] = Json{{"mac-arm64", elsewhere["files"]["linux-x64"]}};
    EXPECT_FALSE(Parse(elsewhere));
}

TEST_F(AppUpdateTest, RefusesMissingOrWrongMembers) {
    const auto without = [](const char* name) {
        Json payload = Release();
        payload.erase(name);
        return payload;
    };
    for (const char* name : {"product", "build", "version", "files"})
        EXPECT_THROW(Parse(without(name)), KeyNotFoundException) << name;
    for (const char* name : {"sha256", "bytes", "url"}) {
        Json payload = Release();
        payload["files"]["linux-x64"].erase(name);
        EXPECT_THROW(Parse(payload), KeyNotFoundException) << name;
    }
    Json product = Release();
    product["product"] = "tarnwick-stable";
    EXPECT_THROW(Parse(product), InvalidDataException);
    Json build = Release();
    build["build"] = 4'294'967'296;
    EXPECT_THROW(Parse(build), FormatException);
    build["build"] = "7";
    EXPECT_THROW(Parse(build), FormatException);
    Json bytes = Release();
    bytes["files"]["linux-x64"]["bytes"] = -5;
    EXPECT_THROW(Parse(bytes), FormatException);
    Json url = Release();
    url["files"]["linux-x64"]["url"] = "tarnwick.deb";
    EXPECT_THROW(Parse(url), UriFormatException);
}

TEST_F(AppUpdateTest, RefusesPackagesOutsideTheRules) {
    const std::string release = std::string("/maker/tarnwick/releases/download/v1.2.0/tarnwick.deb");
    struct Case {
        const char* what;
        std::string field;
        Json value;
    };
    const std::vector<Case> cases{
        {"no bytes", "bytes", 0},
        {"over 512 MiB", "bytes", 536'870'913},
        {"short digest", "sha256", std::string(kDigest).substr(1)},
        {"digest with g", "sha256", "g" + std::string(kDigest).substr(1)},
        {"plain HTTP", "url", std::string("http://") + kCode + release},
        {"explicit port", "url", std::string("https://") + kCode + ":8443" + release},
        {"user name", "url", std::string("https://someone@") + kCode + release},
        {"other host", "url", std::string("https://elsewhere.example.test") + release},
        {"other version's folder", "url",
         std::string("https://") + kCode + "/maker/tarnwick/releases/download/v1.1.0/tarnwick.deb"},
        {"folder of a longer version", "url",
         std::string("https://") + kCode + "/maker/tarnwick/releases/download/v1.2.0.1/tarnwick.deb"},
        {"step out of the folder", "url",
         std::string("https://") + kCode + "/maker/tarnwick/releases/download/v1.2.0/../v0.9.0/tarnwick.deb"},
        {"other repository", "url", std::string("https://") + kCode + "/else/tarnwick/releases/download/v1.2.0/x"},
    };
    for (const Case& c : cases) {
        Json payload = Release();
        payload["files"]["linux-x64"][c.field] = c.value;
        EXPECT_THROW(Parse(payload), InvalidDataException) << c.what;
    }
    Json edges = Release();
    edges["files"]["linux-x64"]["bytes"] = 536'870'912;
    edges["files"]["linux-x64"]["url"] = std::string("https://") + kSite + ":443/downloads/anything.deb";
    EXPECT_TRUE(Parse(edges));
}

TEST_F(AppUpdateTest, ChecksTheManifestOfALoopbackServer) {
    testing::TestCa authority;
    testing::HttpsFake fake(authority.Issue("updates", {std::string("DNS:") + kSite}));
    ProviderHttp::TrustForTests(authority.AuthorityPem());
    ProviderHttp::RouteForTests(kSite, 443, fake.Port());
    fake.Answer("GET", "/updates/stable.json", 200, key.Manifest(Release().dump()));
    const auto update = AppUpdate::Check(Channel(), {});
    ASSERT_TRUE(update);
    EXPECT_EQ(update->Version, "1.2.0");
    ASSERT_EQ(fake.Requests().size(), 1u);

    // A moved manifest is not followed; one over 32,768 bytes fails the request.
    fake.Answer("GET", "/updates/stable.json", 301, "", "text/plain",
                {{"Location", std::string("https://") + kSite + "/elsewhere.json"}});
    EXPECT_THROW(AppUpdate::Check(Channel(), {}), HttpRequestException);
    Json padded = Release();
    padded["padding"] = std::string(40'000, 'x');
    fake.Answer("GET", "/updates/stable.json", 200, key.Manifest(padded.dump()));
    EXPECT_THROW(AppUpdate::Check(Channel(), {}), HttpRequestException);
    // Without a platform name nothing is asked.
    fake.ClearRequests();
    UpdateChannel none = Channel();
    none.Platform.clear();
    EXPECT_FALSE(AppUpdate::Check(none, {}));
    EXPECT_TRUE(fake.Requests().empty());
    ProviderHttp::RouteForTests(kSite, 443, 0);
    ProviderHttp::TrustForTests({});
}

TEST_F(AppUpdateTest, RefusesEachWeakServerBeforeAskingForTheManifest) {
    testing::TestCa authority;
    ProviderHttp::TrustForTests(authority.AuthorityPem());
    const std::string manifest = testing::HttpAnswerText(200, key.Manifest(Release().dump()));
    testing::ExpectRefusedBeforeAnyRequest(authority, kSite, manifest, [&](int port) {
        ProviderHttp::RouteForTests(kSite, 443, port);
        auto failure = testing::FailureOf([&] { EXPECT_TRUE(AppUpdate::Check(Channel(), {})); });
        ProviderHttp::RouteForTests(kSite, 443, 0);
        return failure;
    });
    ProviderHttp::TrustForTests({});
}

}  // namespace
}  // namespace tarnwick
