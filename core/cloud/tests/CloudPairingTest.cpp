// Pairing and the device list against the fake sync service, over the Local kind and over HTTPS as the
// Hosted kind.
#include <gtest/gtest.h>

#include <regex>

#include "FakeSyncService.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/DeviceStore.h"
#include "cloud/VaultJsonReader.h"
#include "signin/ProviderHttp.h"
#include "support/KeyringPeer.h"

// Runs real CloudDevice calls and checks them from both ends: what the caller gets back, and what
// the fake service logged as the request. Where the fake's own handling would not produce an
// answer, a test scripts one for the next request on that path. All but the HTTPS test use one
// shared fake, so its request log carries over between them. The checks therefore look up the
// newest request for a path, compare counts before and after, or reset the log first.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::FakeSyncService;
using cloud_test::ScopedEnv;
using cloud_test::Thrown;

const FakeSyncService& Fake() { return cloud_test::SharedFake(); }

std::size_t RequestCount() { return Fake().Requests().size(); }

// Searches from the newest entry back, since the shared log can hold earlier requests for the same
// path. Throwing when none matches makes a request that was never sent fail the test clearly.
nlohmann::json LastBody(const FakeSyncService& fake, const std::string& path) {
    const auto seen = fake.Requests();
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
        if ((*it)["path"] == path) return nlohmann::json::parse((*it)["body"].get<std::string>());
    throw std::runtime_error("no request to " + path);
}

std::string WithoutHyphens(std::string text) {
    std::erase(text, '-');
    return text;
}

// Only Identity matters to the checks that follow; they save this state, load it again and compare
// Key and Id.
DeviceState Attached(const DeviceIdentity& identity) {
    DeviceState state;
    state.Identity = identity;
    state.CompleteBackup = true;
    state.AwaitingSelection = true;
    return state;
}

// The whole pairing between an inviting device and a joining one in another profile, on one server.
void PairTwoProfiles(const FakeSyncService& fake, CloudServer server) {
    const int port = fake.Port();
    // Registering needs no identity and returns one. A second client built with it then makes the
    // calls that require a registered device.
    const DeviceIdentity inviter = CloudDevice(server, std::nullopt, port).Register("Famille", "Mac");
    CloudDevice inviting(server, inviter, port);
    const std::string display = inviting.Invite(std::nullopt);
    // Four groups of eight upper-case hex digits, so 32 digits for a 16-byte secret.
    ASSERT_TRUE(std::regex_match(display, std::regex("([0-9A-F]{8}-){3}[0-9A-F]{8}"))) << display;
    const std::string proof = LastBody(fake, "/v2/invite")["proof"];
    // The fingerprint is the first eight characters of the proof sent to the service, and hyphens
    // in the secret do not change it.
    EXPECT_EQ(CloudDevice::PairFingerprint(display), proof.substr(0, 8));
    EXPECT_EQ(CloudDevice::PairFingerprint(WithoutHyphens(display)), proof.substr(0, 8));

    CloudDevice joining(server, std::nullopt, port);
    // PairReady takes the secret without hyphens; the display form is refused as malformed.
    EXPECT_TRUE(joining.PairReady(WithoutHyphens(display), {}));
    // A well-formed secret that nobody invited with answers false and does not throw.
    EXPECT_FALSE(joining.PairReady(HexUpper(RandomBytes(16)), {}));
    const DeviceIdentity joined = joining.Join("  " + display + "\n", "PC");
    EXPECT_EQ(joined.Key, inviter.Key);
    EXPECT_EQ(joined.Space, inviter.Space);
    EXPECT_EQ(joined.Name, "Famille");
    EXPECT_EQ(joined.Server, server);
    // Key and space are shared, but the token belongs to one device, which is what lets one be
    // revoked while the other keeps working.
    EXPECT_NE(joined.Token, inviter.Token);
    const nlohmann::json join = LastBody(fake, "/v2/join");
    EXPECT_EQ(join["proof"], proof);
    EXPECT_EQ(join["device"], "PC");
    // The join request carries the SHA-256 of the new token as upper-case hex.
    EXPECT_EQ(join["hash"], HexUpper(Sha256(joined.Token.span())));
    EXPECT_FALSE(joining.PairReady(WithoutHyphens(display), {}));  // the invitation is spent

    // Each device keeps its identity in its own profile; both open the same vault.
    TempDirectory first("Tarnwick-pair-a-"), second("Tarnwick-pair-b-");
    DeviceStore::Save(first.path() / "cloud-device.dat", Attached(inviter));
    DeviceStore::Save(second.path() / "cloud-device.dat", Attached(joined));
    const auto a = DeviceStore::Load(first.path() / "cloud-device.dat");
    const auto b = DeviceStore::Load(second.path() / "cloud-device.dat");
    // Stops here if either load came back empty, because the next lines dereference both.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Identity->Key, b->Identity->Key);
    EXPECT_NE(a->Identity->Id, b->Identity->Id);

    // The list names both; a revoked device is refused from its next request on.
    CloudDevice revoked(server, b->Identity, port);
    auto devices = inviting.Membership();
    // Sorting by name keeps the comparison independent of the order in which the service lists
    // devices.
    std::sort(devices.begin(), devices.end(), [](const auto& x, const auto& y) { return x.Name < y.Name; });
    EXPECT_EQ(devices, (std::vector<DeviceInfo>{{inviter.Id, "Mac"}, {joined.Id, "PC"}}));
    // Shows the token still works just before the revocation, so the 401 below can be put down to
    // Revoke.
    EXPECT_EQ(revoked.Membership().size(), 2u);
    inviting.Revoke(joined.Id);
    EXPECT_EQ(Thrown<CloudHttpException>([&] { revoked.Membership(); }).StatusCode(), 401);
    EXPECT_EQ(inviting.Membership(), (std::vector<DeviceInfo>{{inviter.Id, "Mac"}}));
    EXPECT_EQ(Thrown<CloudHttpException>([&] { inviting.Revoke(joined.Id); }).StatusCode(), 404);
}

TEST(CloudPairing, TwoProfilesEndWithOneVaultKey) { PairTwoProfiles(Fake(), CloudServer::Local); }

TEST(CloudPairing, OverHttpsAsTheHostedKind) {
    // The fake's certificate authority must be trusted before the first HTTPS request, and the
    // setting is cleared again at the end so later tests do not inherit it.
    ProviderHttp::TrustForTests(cloud_test::TestCertificates::Get().Ca());
    {
        FakeSyncService hosted(/*tls=*/true);
        const std::string host = hosted.Host();
        // Declared after host, so it is destroyed first and the text it was given outlives it.
        ScopedEnv setting("TARNWICK_CLOUD_HOST", host.c_str());
        PairTwoProfiles(hosted, CloudServer::Hosted);
    }
    ProviderHttp::TrustForTests({});
}

TEST(CloudPairing, SecretsAreNormalisedAsEachStepExpects) {
    const DeviceIdentity inviter = CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("F", "Mac");
    CloudDevice inviting(CloudServer::Local, inviter, Fake().Port());
    CloudDevice joining(CloudServer::Local, std::nullopt, Fake().Port());
    const std::string lower = "00112233445566778899aabbccddeeff";
    const std::string display = "00112233-44556677-8899AABB-CCDDEEFF";

    EXPECT_EQ(inviting.Invite(lower), display);
    const nlohmann::json first = LastBody(Fake(), "/v2/invite");
    EXPECT_EQ(inviting.Invite("0011-2233-4455-6677-8899-aabb-ccdd-eeff"), display);
    const nlohmann::json second = LastBody(Fake(), "/v2/invite");
    EXPECT_EQ(first["proof"], second["proof"]);
    // The same secret gives the same proof, yet the vault key is sealed afresh on each invitation,
    // so the two blobs differ.
    EXPECT_NE(first["wrapped"], second["wrapped"]);
    // 60 bytes are the 32-byte vault key plus 28, which matches the usual AES-GCM 12-byte nonce
    // and 16-byte tag.
    EXPECT_EQ(Base64Decode(first["wrapped"].get<std::string>()).size(), 60u);

    EXPECT_EQ(CloudDevice::PairFingerprint(display), CloudDevice::PairFingerprint(lower));
    EXPECT_EQ(CloudDevice::PairFingerprint(display), first["proof"].get<std::string>().substr(0, 8));

    // Compared again after the rejected calls, to prove that each failed locally without sending a
    // request.
    const std::size_t before = RequestCount();
    for (const std::string& bad : {lower.substr(2), lower + "00"}) {  // 15 and 17 bytes
        EXPECT_THROW(inviting.Invite(bad), FormatException) << bad;
        EXPECT_THROW(joining.Join(bad, "PC"), FormatException) << bad;
    }
    // A blank in the middle, an odd count of 31 digits, and 32 characters of which two are not
    // hex.
    for (const std::string& notHex : {std::string("0011223344556677 8899aabbccddeeff"), lower.substr(1), "zz" + lower.substr(2)}) {
        EXPECT_THROW(inviting.Invite(notHex), FormatException) << notHex;
        EXPECT_THROW(joining.Join(notHex, "PC"), FormatException) << notHex;
    }
    EXPECT_THROW(CloudDevice::PairFingerprint(" " + display + " "), FormatException);
    EXPECT_THROW(joining.PairReady(display, {}), FormatException);
    // The secret is valid here; the call fails because this client has no identity to invite with.
    EXPECT_THROW(joining.Invite(lower), InvalidOperationException);
    EXPECT_EQ(RequestCount(), before);

    // Blanks around the display form are fine for a join; a nameless device is sent as null.
    const DeviceIdentity joined = joining.Join("\t" + display + "  ", std::nullopt);
    EXPECT_EQ(joined.Key, inviter.Key);
    EXPECT_TRUE(LastBody(Fake(), "/v2/join")["device"].is_null());
}

TEST(CloudPairing, JoinAnswersThatCannotGiveTheKey) {
    const std::string secretHex = "0FC6D1207101BA3E6C3D096E4657EA9A";
    const Bytes secret = *HexDecode(secretHex);
    const Bytes vaultKey = RandomBytes(32);
    // Seals the vault key as an inviter would, with the space name bound in as associated data.
    const auto wrappedFor = [&](std::string_view space) {
        Bytes wrapped(60);
        AesGcmCipher(CloudDevice::PairKey(secret)).Seal(vaultKey, wrapped, ToBytes(space));
        return wrapped;
    };
    const auto answer = [](const nlohmann::json& body) {
        Fake().Script({{"path", "/v2/join"}, {"body", body.dump()}});
    };
    CloudDevice joining(CloudServer::Local, std::nullopt, Fake().Port());

    // A well-formed answer yields the key, so the failures below come from the one thing each
    // changes.
    answer({{"space", "space-1"}, {"id", "d"}, {"name", "n"}, {"wrapped", Base64Encode(wrappedFor("space-1"))}});
    EXPECT_EQ(joining.Join(secretHex, "PC").Key, SecretBytes(vaultKey));

    // One byte short and one byte long. The exception type shows that the size is rejected before
    // decryption is tried.
    for (std::size_t size : {59u, 61u}) {
        Bytes wrong = wrappedFor("space-1");
        wrong.resize(size);
        answer({{"space", "space-1"}, {"id", "d"}, {"wrapped", Base64Encode(wrong)}});
        EXPECT_THROW(joining.Join(secretHex, "PC"), InvalidDataException) << size;
    }
    answer({{"space", "space-1"}, {"id", "d"}});
    EXPECT_THROW(joining.Join(secretHex, "PC"), InvalidDataException);
    // The body becomes the JSON text null, which parses but is not an object.
    answer(nullptr);
    EXPECT_THROW(joining.Join(secretHex, "PC"), InvalidDataException);
    // The blob was sealed for space-1, so opening it as space-2 fails authentication although key
    // and size are right.
    answer({{"space", "space-2"}, {"id", "d"}, {"wrapped", Base64Encode(wrappedFor("space-1"))}});
    EXPECT_THROW(joining.Join(secretHex, "PC"), CryptographicException);
    // No scripted answer is left, so the fake replies itself: this secret was never invited, hence
    // 404.
    EXPECT_EQ(Thrown<CloudHttpException>([&] { joining.Join(secretHex, "PC"); }).StatusCode(), 404);
}

TEST(CloudPairing, ReadyNeedsAJsonBooleanAndCanBeCancelled) {
    CloudDevice joining(CloudServer::Local, std::nullopt, Fake().Port());
    const std::string secret = HexUpper(RandomBytes(16));
    // The quotes are part of the body, making it a valid JSON string where a boolean is required.
    Fake().Script({{"path", "/v2/invite/ready"}, {"body", R"("yes")"}});
    EXPECT_THROW(joining.PairReady(secret, {}), JsonException);
    Fake().Script({{"path", "/v2/invite/ready"}, {"status", 503}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { joining.PairReady(secret, {}); }).StatusCode(), 503);

    Fake().Script({{"path", "/v2/invite/ready"}, {"delay", 5}, {"body", "true"}});
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(joining.PairReady(secret, stop.get_token()), OperationCanceledException);
    // The limit lies below the scripted delay of 5, so the test passes only if the stop request
    // interrupts the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // The thread must be joined before it goes out of scope, or the program terminates. The EXPECT
    // checks above do not return early, so this line is still reached when they fail.
    stopper.join();
}

TEST(CloudDevices, ListShapesAndOneEscapedSegment) {
    const DeviceIdentity identity = CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("F", "Mac");
    CloudDevice client(CloudServer::Local, identity, Fake().Port());
    // The list may arrive as a bare array or inside a "devices" field; an object without that
    // field is an error.
    Fake().Script({{"path", "/v2/devices"}, {"body", "[]"}});
    EXPECT_TRUE(client.Membership().empty());
    Fake().Script({{"path", "/v2/devices"}, {"body", R"({"devices":[{"id":"x","name":"Mac"}],"count":1})"}});
    EXPECT_EQ(client.Membership(), (std::vector<DeviceInfo>{{"x", "Mac"}}));
    Fake().Script({{"path", "/v2/devices"}, {"body", R"({"count":1})"}});
    EXPECT_THROW(client.Membership(), InvalidDataException);

    // Clears the registration and list requests so that exactly the two deletions are counted
    // below.
    Fake().Reset();
    // The slash in the id must become %2F, or it would split the id into two path segments.
    Fake().Script({{"method", "DELETE"}, {"path", "/v2/devices/a%2Fb%20c"}, {"status", 204}});
    client.Revoke("a/b c");
    // Escaping works on UTF-8 bytes, so é becomes %C3%A9, while the characters in -1._~ stay as
    // they are.
    Fake().Script({{"method", "DELETE"}, {"path", "/v2/devices/%C3%A9t%C3%A9-1._~"}, {"status", 204}});
    client.Revoke("été-1._~");
    const auto seen = Fake().Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["method"], "DELETE");
    EXPECT_EQ(seen[0]["path"], "/v2/devices/a%2Fb%20c");
    EXPECT_EQ(seen[1]["path"], "/v2/devices/%C3%A9t%C3%A9-1._~");
    EXPECT_EQ(seen[0]["headers"]["Authorization"], "Bearer " + Base64Encode(identity.Token.span()));
}

}  // namespace
}  // namespace tarnwick
