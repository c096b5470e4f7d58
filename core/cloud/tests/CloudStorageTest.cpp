// The storage state of the account against the fake sync service (Local kind).
#include <gtest/gtest.h>

#include "FakeSyncService.h"
#include "base/Errors.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

const cloud_test::FakeSyncService& Fake() { return cloud_test::SharedFake(); }

TEST(CloudStorage, TheAccountsStateIsReadAsSent) {
    Fake().Reset();
    const DeviceIdentity identity = CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("Famille", "Mac");
    CloudDevice client(CloudServer::Local, identity, Fake().Port());
    // An account for which the service has no storage state gives nullopt, which is distinct from
    // a malformed answer.
    EXPECT_EQ(client.Storage(), std::nullopt);

    // Used and reserved above the limit come as they are; a missing "objects" is false.
    Fake().SetStorage(identity.Space, {{"quota", {{"limit", 1000}, {"used", 900}, {"reserved", 300},
                                                  {"retentionDays", 30}, {"alert", 2}, {"extra", "x"}}}});
    // The quota is listed as limit, used, reserved, retention days and alert. 900 used plus 300
    // reserved exceed the limit of 1000 and are not clamped; the unknown member "extra" is
    // ignored.
    EXPECT_EQ(client.Storage(), (CloudStorage{StorageQuota{1000, 900, 300, 30, 2}, false}));
    // Member names match in any case and a number may come as text. The limit lies beyond 32 bits,
    // and the absent numbers read as 0.
    Fake().SetStorage(identity.Space, {{"Quota", {{"limit", "5000000000"}}}, {"objects", true}});
    EXPECT_EQ(client.Storage(), (CloudStorage{StorageQuota{5'000'000'000, 0, 0, 0, 0}, true}));

    // Valid JSON without a usable quota: no object, no quota, a null quota, or a limit that is not
    // positive.
    for (const std::string body : {"null", R"({"objects":true})", R"({"quota":null})", R"({"quota":{"limit":0}})",
                                   R"({"quota":{"limit":-1,"used":1}})"}) {
        Fake().Script({{"method", "GET"}, {"path", "/v2/storage"}, {"status", 200}, {"body", body}});
        EXPECT_THROW(client.Storage(), InvalidDataException) << body;
    }
    // Truncated text fails in the parser, so it is reported with another type than well-formed
    // JSON with wrong content.
    Fake().Script({{"method", "GET"}, {"path", "/v2/storage"}, {"status", 200}, {"body", "{"}});
    EXPECT_THROW(client.Storage(), JsonException);
    Fake().Script({{"method", "GET"}, {"path", "/v2/storage"}, {"status", 503}});
    EXPECT_EQ(cloud_test::Thrown<CloudHttpException>([&] { client.Storage(); }).StatusCode(), 503);
    Fake().Script({{"method", "GET"}, {"path", "/v2/storage"}, {"status", 429}, {"headers", {{"Retry-After", "7"}}}});
    EXPECT_EQ(cloud_test::Thrown<CloudThrottleException>([&] { client.Storage(); }).RetryAfterSeconds(), 7);
}

}  // namespace
}  // namespace tarnwick
