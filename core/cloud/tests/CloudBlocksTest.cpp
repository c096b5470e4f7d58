// Large settings payloads in blocks of 512 KiB: the upload from the service's position, the download
// resumed from the block cache kept in a real profile store, and the refusals of both, against the fake
// sync service (scripted answers only where a fault must be provoked).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "FakeSyncService.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "base/Random.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/VaultJsonReader.h"
#include "store/AccountCache.h"
#include "store/BlockCacheConnections.h"
#include "support/KeyringPeer.h"
#include "support/TestChild.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::Body;
using cloud_test::Thrown;

// One service is shared by the tests. Reset empties its request log but keeps uploaded blocks,
// which the resumed upload below depends on.
const cloud_test::FakeSyncService& Fake() { return cloud_test::SharedFake(); }

// Registers through a client that has no identity yet, then builds the working client from the
// identity received. The member order matters, because client is initialised from identity.
struct Device {
    DeviceIdentity identity = CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("Famille", "Mac");
    CloudDevice client{CloudServer::Local, identity, Fake().Port()};
};

// A profile store with its block cache.
struct Profile {
    // Each member is built from the one before it. Destruction runs the other way, so the cache
    // and the store are gone before their directory is removed.
    TempDirectory dir{"Tarnwick-blocks-"};
    AccountCache store{dir.path()};
    BlockCache cache{BlockCacheConnections(store.Description()), "space-1"};

    // Reads the table over a connection of its own instead of asking BlockCache, so the tests see
    // what is really stored.
    std::vector<std::int64_t> Parts() const {
        std::vector<std::int64_t> parts;
        SqliteConnection connection = store.Open();
        SqliteStatement rows = connection.Prepare("SELECT part FROM sync_incoming_v1 WHERE space='space-1' ORDER BY part");
        while (rows.Step()) parts.push_back(rows.Int64(0));
        return parts;
    }
};

std::vector<nlohmann::json> Seen(const std::string& method, const std::string& prefix) {
    return cloud_test::Seen(Fake(), method, prefix);
}

// The block numbers of the requests to the block paths.
std::vector<int> BlockNumbers(const std::string& method) {
    std::vector<int> numbers;
    // The trailing slash leaves out the start request, whose path ends in "blocks". The commit
    // does match and is skipped, as std::stoi would throw on it.
    for (const auto& request : Seen(method, "/v2/settings/blocks/")) {
        const std::string path = request["path"];
        if (path == "/v2/settings/blocks/commit") continue;
        numbers.push_back(std::stoi(path.substr(path.rfind('/') + 1)));
    }
    return numbers;
}

// Block n of the payload, counted from 0; the last one is shorter. For 1,500,001 bytes, block 2
// starts at 1,048,576 and has 451,425 bytes. n must lie within the payload, since the subtraction
// is unsigned.
std::span<const std::uint8_t> Block(const Bytes& payload, std::size_t n) {
    const std::size_t offset = n * CloudDevice::kBlockSize;
    return std::span<const std::uint8_t>(payload).subspan(offset, std::min(CloudDevice::kBlockSize, payload.size() - offset));
}

// Uploads a payload as the vault's next whole base and returns the manifest the service reads it back by.
CloudDevice::Manifest Stored(Device& device, const Bytes& payload) {
    // The upload has to name the revision it builds on, so the current one is fetched first.
    const std::int64_t revision =
        CloudDevice::Envelope::FromJson(nlohmann::json::parse(
                                            device.client.Send("GET", "settings?format=delta1&blocks=1&organizer=1&since=0").Body))
            .Revision;
    EXPECT_TRUE(device.client.UploadBlocks(CloudWrite{NewGuid(), revision, payload}, 1, std::nullopt));
    const auto envelope = CloudDevice::Envelope::FromJson(
        nlohmann::json::parse(device.client.Send("GET", "settings?format=delta1&blocks=1&organizer=1&since=0").Body));
    EXPECT_TRUE(envelope.Large && envelope.Checkpoint);
    return *envelope.Checkpoint;
}

TEST(CloudBlocks, AnUploadSendsEveryBlockOnceFromTheServicePosition) {
    Fake().Reset();
    Device device;
    // The smallest length sent in blocks: two full blocks of 524,288 bytes and one of 451,425.
    const Bytes payload = RandomBytes(1'500'001);
    const CloudWrite write{NewGuid(), 0, payload};

    // A conflict on block 2 of 3 sends neither block 3 nor the commit.
    const std::string prefix = "/v2/settings/blocks/" + HexLower(Guid::Parse(write.Operation)->Bytes) + "/";
    EXPECT_TRUE(std::regex_match(prefix, std::regex("/v2/settings/blocks/[0-9a-f]{32}/")));
    // Paths count from 0, so "1" is the second block. Block 0 gets the fake's normal answer and is
    // kept there.
    Fake().Script({{"method", "PUT"}, {"path", prefix + "1"}, {"status", 412}});
    EXPECT_FALSE(device.client.UploadBlocks(write, 2, "RACINE"));
    EXPECT_EQ(BlockNumbers("PUT"), (std::vector<int>{0, 1}));
    EXPECT_TRUE(Seen("POST", "/v2/settings/blocks/commit").empty());
    // The start request describes the whole payload; the same body is expected again for the
    // commit.
    const nlohmann::json start = Body(Seen("POST", "/v2/settings/blocks")[0]);
    EXPECT_EQ(start, (nlohmann::json{{"root", "RACINE"}, {"accounts", 2}, {"operation", write.Operation},
                                     {"revision", 0}, {"length", 1'500'001},
                                     {"digest", Base64Encode(Sha256(payload))}}));

    // Sent again, it resumes where the service stopped; the blocks joined are the payload.
    Fake().Reset();
    EXPECT_TRUE(device.client.UploadBlocks(write, 2, "RACINE"));
    const auto blocks = Seen("PUT", prefix);
    // Block 0 was accepted in the first attempt, so only blocks 1 and 2 go out.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]["path"], prefix + "1");
    EXPECT_EQ(Base64Decode(Body(blocks[1])["data"].get<std::string>()).size(), 451'425u);
    EXPECT_EQ(Body(Seen("POST", "/v2/settings/blocks/commit")[0]), start);
    // The base moved on: the start answers 412.
    EXPECT_FALSE(device.client.UploadBlocks(CloudWrite{NewGuid(), 0, payload}, 2, std::nullopt));
}

TEST(CloudBlocks, ThePositionDecidesWhatIsSent) {
    Fake().Reset();
    Device device;
    const CloudWrite write{NewGuid(), 0, RandomBytes(1'500'001)};
    // Scripts the answer to the start request, whose "next" is the number of the first block to
    // send.
    const auto position = [](const std::string& body) {
        Fake().Script({{"method", "POST"}, {"path", "/v2/settings/blocks"}, {"body", body}});
    };
    // Three blocks are numbered 0 to 2, so a position of 3 means that nothing is left to send and
    // only the commit follows. That answer is scripted as well, because the fake has received no
    // block of this payload.
    position(R"({"next":3})");
    Fake().Script({{"method", "POST"}, {"path", "/v2/settings/blocks/commit"}, {"status", 204}});
    EXPECT_TRUE(device.client.UploadBlocks(write, 1, std::nullopt));
    EXPECT_TRUE(BlockNumbers("PUT").empty());
    EXPECT_EQ(Seen("POST", "/v2/settings/blocks/commit").size(), 1u);

    // 4 lies past the end of three blocks, -1 before the start; the others give no number at all.
    // The single logged request is the start, so no block was sent on a bad position.
    for (const char* body : {R"({"next":4})", R"({"next":-1})", R"({"next":null})", "{}", "null"}) {
        Fake().Reset();
        position(body);
        Thrown<InvalidDataException>([&] { device.client.UploadBlocks(write, 1, std::nullopt); });
        EXPECT_EQ(Fake().Requests().size(), 1u) << body;
    }

    // Lengths outside 1,500,001 .. 33,554,432 never leave, and neither do manifests that describe them.
    Fake().Reset();
    // One byte below the smallest and one above the largest length. The manifests carry a 32-byte
    // digest and a plain hexadecimal id, so the length is the only thing wrong with them.
    for (const std::size_t length : {std::size_t{1'500'000}, std::size_t{33'554'433}}) {
        Thrown<InvalidDataException>(
            [&] { device.client.UploadBlocks(CloudWrite{NewGuid(), 0, Bytes(length)}, 1, std::nullopt); });
        Thrown<InvalidDataException>([&] {
            device.client.Download(CloudDevice::Manifest{NewGuidHex(), static_cast<std::int32_t>(length), Bytes(32)}, nullptr);
        });
    }
    // The length is valid here, so each refusal comes from the id or the digest: 31 bytes, no
    // digest, an id with hyphens, an id that is not hexadecimal.
    const auto manifest = [](std::string id, std::optional<Bytes> digest) {
        return CloudDevice::Manifest{std::move(id), 1'500'001, std::move(digest)};
    };
    for (const auto& bad : {manifest(NewGuidHex(), Bytes(31)), manifest(NewGuidHex(), std::nullopt),
                            manifest(NewGuid(), Bytes(32)), manifest("settings", Bytes(32))})
        Thrown<InvalidDataException>([&] { device.client.Download(bad, nullptr); });
    // The log was emptied after the device registered, so an empty log shows that the refusals
    // happened before anything was sent.
    EXPECT_TRUE(Fake().Requests().empty());
}

TEST(CloudBlocks, AJournalledWriteIsOpenedToCountItsAccounts) {
    Fake().Reset();
    Device device;
    // Random bytes do not compress, and as Base64 they make a record of 2,133,336 characters; the
    // assertion below confirms that the sealed payload is over the inline limit.
    const Bytes random = RandomBytes(1'600'000);
    CloudSettings settings;
    settings.Schema = 2;
    settings.Accounts = std::vector<CloudAccount>(2);
    (*settings.Accounts)[1].Address = "autre@example.test";
    settings.Records = TextMap{{R"(["folder","a","b"])", Base64Encode(random)}};
    settings.OrganizerRoot = "RACINE";
    const CloudWrite write = CloudClient::Seal(settings, 0, device.client.ProfileKey(true).span());
    ASSERT_GT(write.Payload.size(), CloudDevice::kInlineLimit);
    // Without an account count the upload opens the payload and takes both the count and the root
    // from it. The root passed in loses against the sealed one, as the start request shows.
    EXPECT_TRUE(device.client.UploadBlocks(write, std::nullopt, "ignorée"));
    const nlohmann::json start = Body(Seen("POST", "/v2/settings/blocks")[0]);
    EXPECT_EQ(start["accounts"], 2);
    EXPECT_EQ(start["root"], "RACINE");
    // A revision already at the largest 64-bit value leaves no room for a following one, so the
    // call ends in OverflowException.
    Thrown<OverflowException>([&] {
        device.client.UploadBlocks(CloudWrite{write.Operation, std::numeric_limits<std::int64_t>::max(), write.Payload},
                                   std::nullopt, std::nullopt);
    });
}

TEST(CloudBlocks, ADownloadResumesFromTheCachedBlocks) {
    Fake().Reset();
    Device device;
    Profile profile;
    const Bytes payload = RandomBytes(1'800'000);  // four blocks, the last of 227,136 bytes
    const CloudDevice::Manifest manifest = Stored(device, payload);
    const std::string prefix = "/v2/settings/blocks/" + manifest.Id + "/";

    // The rows put into the cache beforehand and the block numbers the download should then
    // request. Cached blocks count only as an unbroken run from 0 under the manifest's id: with 0,
    // 1 and 3 present, all four are fetched again, not just block 2.
    const struct {
        std::string name;
        std::vector<std::pair<std::string, std::size_t>> rows;
        std::vector<int> fetched;
    } cases[] = {
        {"none", {}, {0, 1, 2, 3}},
        {"a gap", {{manifest.Id, 0}, {manifest.Id, 1}, {manifest.Id, 3}}, {0, 1, 2, 3}},
        {"the first two", {{manifest.Id, 0}, {manifest.Id, 1}}, {2, 3}},
        {"all", {{manifest.Id, 0}, {manifest.Id, 1}, {manifest.Id, 2}, {manifest.Id, 3}}, {}},
        {"another payload", {{NewGuidHex(), 0}}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        profile.cache.Clear();
        // The cached blocks are cut from the real payload, so the joined result still matches the
        // manifest's digest.
        for (const auto& [id, part] : c.rows) profile.cache.Append(id, static_cast<std::int32_t>(part), Block(payload, part));
        Fake().Reset();
        EXPECT_EQ(device.client.Download(manifest, &profile.cache), payload) << c.name;
        EXPECT_EQ(BlockNumbers("GET"), c.fetched) << c.name;
        // A completed download leaves its four blocks in the cache; clearing them is up to the
        // caller.
        EXPECT_EQ(profile.Parts(), (std::vector<std::int64_t>{0, 1, 2, 3})) << c.name;
    }
    // The cache is optional; with nullptr every block comes from the service.
    EXPECT_EQ(device.client.Download(manifest, nullptr), payload);

    // A block number the space holds already is the store's own constraint failure.
    EXPECT_EQ(Thrown<SqliteException>([&] { profile.cache.Append(manifest.Id, 0, Block(payload, 0)); }).Code(), 19);

    // Cut halfway: what arrived stays, and the next download asks only for the rest.
    profile.cache.Clear();
    Fake().Reset();
    // libcurl sends a request again once when the reused connection it went out on died: drop both.
    Fake().Script({{"method", "GET"}, {"path", prefix + "2"}, {"drop", true}, {"times", 2}});
    Thrown<Exception>([&] { device.client.Download(manifest, &profile.cache); });
    // Blocks are stored as they arrive, not at the end, so the two before the broken one survive
    // the exception.
    EXPECT_EQ(profile.Parts(), (std::vector<std::int64_t>{0, 1}));
    Fake().Reset();
    EXPECT_EQ(device.client.Download(manifest, &profile.cache), payload);
    EXPECT_EQ(BlockNumbers("GET"), (std::vector<int>{2, 3}));

    // A last block one byte short keeps the blocks before it.
    profile.cache.Clear();
    // The last block should have 227,136 bytes, 1,800,000 less three full blocks. A wrong size is
    // noticed before that block is stored.
    Fake().Script({{"method", "GET"}, {"path", prefix + "3"}, {"bodySize", 227'135}});
    Thrown<InvalidDataException>([&] { device.client.Download(manifest, &profile.cache); });
    EXPECT_EQ(profile.Parts(), (std::vector<std::int64_t>{0, 1, 2}));

    // A payload the service no longer keeps, or one that does not give its digest, clears the cache.
    Fake().Script({{"method", "GET"}, {"path", prefix + "3"}, {"status", 404}});
    // Blocks 0 to 2 are still cached from the step before, so block 3 is the request that meets
    // the 404.
    Thrown<IOException>([&] { device.client.Download(manifest, &profile.cache); });
    EXPECT_TRUE(profile.Parts().empty());
    // The id stays the same and one bit of the digest changes, so all four blocks arrive with the
    // right sizes and only the final comparison fails. The cache must be emptied then, or a retry
    // would join the same blocks and fail again.
    CloudDevice::Manifest altered = manifest;
    (*altered.Digest)[0] ^= 1;
    EXPECT_EQ(Thrown<InvalidDataException>([&] { device.client.Download(altered, &profile.cache); }).Message(),
              "Transfert Cloud incomplet.");
    EXPECT_TRUE(profile.Parts().empty());
}

// A process killed in the middle of a download leaves the blocks it had; the next download asks only
// for the rest.
TEST(CloudBlocks, ADownloadKilledHalfwayResumesFromTheCache) {
    Fake().Reset();
    Device device;
    Profile profile;
    const Bytes payload = RandomBytes(1'800'000);
    const CloudDevice::Manifest manifest = Stored(device, payload);
    const std::string third = "/v2/settings/blocks/" + manifest.Id + "/2";
    Fake().Reset();
    // Holding back the answer to block 2 keeps the child waiting there, with blocks 0 and 1
    // already stored.
    Fake().Script({{"method", "GET"}, {"path", third}, {"hold", 20}});

    // The child is a separate process and shares no objects with this one, so the port, the
    // identity, the profile path and the manifest are handed over as texts.
    const auto child = testing::StartTestChild(
        "CloudBlocksChild.DownloadsUntilKilled", "download",
        {{"PORT", std::to_string(Fake().Port())}, {"SPACE", device.identity.Space}, {"ID", device.identity.Id},
         {"TOKEN", HexLower(device.identity.Token.span())}, {"KEY", HexLower(device.identity.Key.span())},
         {"PROFILE", profile.dir.path().string()}, {"MANIFEST", manifest.ToJson().dump()}});
    // The request appearing in the log shows that the child has reached its third block. The
    // deadline only keeps the loop from running forever; if it passes, the checks below fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (Seen("GET", third).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // SIGKILL cannot be caught, so no destructor or handler runs in the child, and what remains is
    // what it had already written to the store.
    child->Kill(SIGKILL);
    // A process ended by a signal is reported as 128 plus the signal number, here 137. Any other
    // status means that the child ended on its own.
    ASSERT_EQ(child->Wait(), 128 + SIGKILL) << "the child was to be killed in its third block";
    EXPECT_EQ(profile.Parts(), (std::vector<std::int64_t>{0, 1}));

    // Removes the child's requests from the log, so the block numbers below belong to the second
    // download alone.
    Fake().Reset();
    EXPECT_EQ(device.client.Download(manifest, &profile.cache), payload);
    EXPECT_EQ(BlockNumbers("GET"), (std::vector<int>{2, 3}));
}

// The kill test's child: downloads its parent's payload into its parent's profile until it is killed.
TEST(CloudBlocksChild, DownloadsUntilKilled) {
    // In an ordinary run this test has no parent to hand it values, so it skips itself.
    if (!testing::ChildRole()) GTEST_SKIP() << "a child's part, started by the kill test";
    const DeviceIdentity identity{testing::ChildValue("SPACE"), testing::ChildValue("ID"), "",
                                  SecretBytes(*HexDecode(testing::ChildValue("TOKEN"))),
                                  SecretBytes(*HexDecode(testing::ChildValue("KEY"))), CloudServer::Local};
    CloudDevice client(CloudServer::Local, identity, std::stoi(testing::ChildValue("PORT")));
    const AccountCache store{std::filesystem::path(testing::ChildValue("PROFILE"))};
    // The space name has to equal the one in Profile, otherwise the parent would not find the
    // child's blocks.
    const BlockCache cache(BlockCacheConnections(store.Description()), "space-1");
    client.Download(CloudDevice::Manifest::FromJson(nlohmann::json::parse(testing::ChildValue("MANIFEST"))), &cache);
    // Reached only if the download returns, which means that the kill came too late.
    FAIL() << "the parent was to kill this download";
}

}  // namespace
}  // namespace tarnwick
