// The settings vault: reading envelopes (scripted where only a malformed answer shows the fault),
// writing whole, as patches and in blocks against the fake sync service, the first detach, the recovery
// receipt, the appearance decision and the account selection. Everything the client sends is opened by
// an independent reader (tools/open_sealed.py) from the byte layout alone.
#include <gtest/gtest.h>

#include "FakeSyncService.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/PausedAccounts.h"
#include "cloud/VaultJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

using cloud_test::Body;
using cloud_test::Thrown;

const cloud_test::FakeSyncService& Fake() { return cloud_test::SharedFake(); }

// The revision the reader already knows is appended to this path, 0 for none. Scripts match the
// complete path, so the tests also pin down the query.
constexpr std::string_view kReadPath = "/v2/settings?format=delta1&blocks=1&organizer=1&since=";

// Each instance registers a new account and so starts with an empty vault. The identity must be
// declared before the client, since members are initialised in that order and the client is built
// from it.
struct Device {
    DeviceIdentity identity = CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("Famille", "Mac");
    CloudDevice client{CloudServer::Local, identity, Fake().Port()};
};

CloudAccount Account(const std::string& address) {
    CloudAccount account;
    account.Id = "3f2504e0-4f89-41d3-9a0c-0305e82c33" + std::to_string(10 + address.size() % 80);
    account.Address = address;
    account.Incoming = {"imap.example.test", 993, false, address};
    account.Outgoing = {"smtp.example.test", 587, true, address};
    return account;
}

CloudSettings Settings(TextMap records, std::vector<std::string> addresses = {"elise@example.test"}) {
    CloudSettings s;
    s.Schema = 2;
    // Engages the optional even when no address follows: an empty list and a missing list are
    // different values, and a patch needs the empty one.
    s.Accounts.emplace();
    for (const auto& address : addresses) s.Accounts->push_back(Account(address));
    s.Appearance = CloudAppearance{true, false, true, 2};
    s.Publisher = "device-A";
    s.Records = std::move(records);
    return s;
}

std::string FolderKey(int i) { return R"(["folder","elise@example.test","Dossier )" + std::to_string(i) + R"("])"; }
// Event keys belong to the organizer records, which a detached vault sends apart from the folder
// records.
std::string EventKey(int i) { return R"(["event","agenda",")" + std::to_string(i) + R"("])"; }

TextMap Folders(int count) {
    TextMap records;
    for (int i = 0; i < count; ++i) records[FolderKey(i)] = std::to_string(i);
    return records;
}

// Printable bytes that Brotli cannot shrink much.
std::string Incompressible(std::size_t size) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const Bytes random = RandomBytes(size);
    std::string text(size, 'x');
    // The alphabet has 64 symbols and 256 is a multiple of 64, so the remainder favours none. Each
    // character carries 6 random bits, which holds the compressed size near three quarters of the
    // text length.
    for (std::size_t i = 0; i < size; ++i) text[i] = kAlphabet[random[i] % kAlphabet.size()];
    return text;
}

// Settings whose whole sealed payload under `key` is exactly `size` bytes: the length of one record is
// searched for, and where two neighbouring lengths step over the size a longer publisher moves it.
CloudSettings SizedSettings(std::size_t size, std::span<const std::uint8_t> key) {
    // At about three quarters of a byte per character, one and a half times the size compresses to
    // roughly 1.125 times the size. The longest record is therefore sure to overshoot the target.
    const std::string pool = Incompressible(size * 3 / 2 + 8192);
    for (std::size_t extra = 0; extra < 64; ++extra) {
        const auto make = [&](std::size_t length) {
            // Every trial takes a prefix of the same pool, so a longer record only appends text
            // and the sealed size grows almost steadily, which the bisection relies on.
            CloudSettings s = Settings({{FolderKey(1), pool.substr(0, length)}});
            s.Publisher = std::string(extra + 1, 'p');
            return s;
        };
        std::size_t low = size / 2, high = pool.size();
        // Bisects between a length that gives too few bytes and one that gives too many. It ends
        // when the two are neighbours, and the next publisher length is tried.
        while (low + 1 < high) {
            const std::size_t middle = (low + high) / 2;
            const CloudSettings s = make(middle);
            // Compression makes the size impossible to calculate beforehand, so each trial is
            // really sealed and measured.
            const std::size_t got = CloudClient::Seal(s, 0, key).Payload.size();
            if (got == size) return s;
            (got < size ? low : high) = middle;
        }
    }
    throw std::runtime_error("no settings of that sealed size");
}

// Selects by the start of the path. "/v2/settings" therefore also covers the block uploads, while
// "/v2/settings?" leaves only requests with a query, the patches.
std::vector<nlohmann::json> Seen(const std::string& method, const std::string& prefix) {
    return cloud_test::Seen(Fake(), method, prefix);
}

Bytes Payload(const nlohmann::json& request) { return Base64Decode(Body(request)["data"].get<std::string>()); }

// The payload opened by the independent reader: mode "" (vault key), "--delta" or "--profile".
nlohmann::json Opened(const Device& device, const std::string& mode, std::int64_t revision, const Bytes& payload) {
    // The directory lives until the function returns, so the blob exists while the reader runs and
    // is removed afterwards, also on an exception.
    const TempDirectory dir("Tarnwick-vault-");
    WriteAllText(dir.path() / "blob", ToString(payload));
    std::vector<std::string> args;
    if (mode == "--delta") args.push_back(mode);
    if (mode == "--profile") args.insert(args.end(), {mode, device.identity.Space});
    // Key, revision and file follow the mode. The revision is the one the payload creates, so the
    // first write is opened at 1 although its request names 0.
    args.insert(args.end(), {HexLower(device.identity.Key.span()), std::to_string(revision), (dir.path() / "blob").string()});
    int rc = 0;
    const std::string text = cloud_test::RunPython("open_sealed.py", args, &rc);
    // The reader's own output goes into the message, as it says why the payload did not open.
    if (rc != 0) throw std::runtime_error("open_sealed.py: " + text);
    return nlohmann::json::parse(text);
}

// The next read of since=N is answered with this envelope.
void ScriptRead(const nlohmann::json& envelope, std::int64_t since = 0, int status = 200) {
    // A read that asks with another since value does not match this script, so the argument also
    // checks which revision the client claims to know.
    Fake().Script({{"method", "GET"}, {"path", std::string(kReadPath) + std::to_string(since)}, {"status", status},
                   {"body", envelope.dump()}});
}

std::string Sealed(const CloudSettings& settings, std::int64_t revision, std::span<const std::uint8_t> key) {
    // Seal takes the base revision and seals for the one after it. A blob meant to be read at 7 is
    // sealed with 6.
    return Base64Encode(CloudClient::Seal(settings, revision - 1, key).Payload);
}

CloudSettings PatchOf(TextMap records, TextList removed, bool reuse) {
    // With reuse the account list stays empty and the flag keeps the base's accounts. Without it
    // the patch carries a list of its own, which replaces them.
    CloudSettings patch = Settings(std::move(records), {});
    patch.RemovedKeys = std::move(removed);
    patch.ReuseAccounts = reuse;
    if (!reuse) patch.Accounts->push_back(Account("nouveau@example.test"));
    return patch;
}

// ---- Reading

TEST(CloudVault, ReadTakesTheEnvelopeFlagsOnlyFromADeltaAnswer) {
    Fake().Reset();
    Device device;
    // The expected values show the clamping: 50,000,000 becomes 33,554,432, which is 32 MiB, and
    // -5 becomes 0. A limit sent as text is read as a number. Without receipts the block limit
    // stays 0 whatever was sent, and the budget of 900 is dropped because the vault is empty.
    const struct {
        nlohmann::json envelope;
        VaultState expected;
    } cases[] = {
        // An empty vault keeps receipts, the clamped block limit and whether it may be detached.
        {{{"revision", 0}, {"budget", 900}, {"receipts", true}, {"blockLimit", 50'000'000}, {"canDetach", true}},
         VaultState{0, std::nullopt, 0, true, 33'554'432, false, false, true, false}},
        {{{"revision", 0}, {"receipts", false}, {"blockLimit", 50'000'000}}, VaultState{0, std::nullopt}},
        {{{"revision", 0}, {"receipts", true}, {"blockLimit", -5}}, VaultState{0, std::nullopt, 0, true, 0}},
        {{{"revision", 0}, {"receipts", true}, {"blockLimit", "2000000"}, {"patches", nlohmann::json::array()}},
         VaultState{0, std::nullopt, 0, true, 2'000'000}},
    };
    for (const auto& c : cases) {
        ScriptRead(c.envelope);
        EXPECT_EQ(device.client.Read(nullptr, nullptr), c.expected) << c.envelope.dump();
    }

    // A non-delta answer: the blob at its revision, and none of the envelope's members.
    const CloudSettings settings = Settings(Folders(2));
    // The patches member is null here, not an array, and this marks the whole answer as non-delta.
    // The blob is sealed under the vault key for revision 7, the revision the envelope names.
    ScriptRead({{"revision", 7}, {"data", Sealed(settings, 7, device.identity.Key.span())}, {"patches", nullptr},
                {"budget", 4096}, {"receipts", true}, {"blockLimit", 9'000'000}, {"large", true}, {"canDetach", true}});
    EXPECT_EQ(device.client.Read(nullptr, nullptr), (VaultState{7, settings}));

    // Flags that cannot go together are refused first; the storage state of an envelope that passes
    // them is kept even when a later check fails.
    const nlohmann::json storage = {{"quota", {{"limit", 0}, {"used", 5}}}, {"objects", true}};
    for (const nlohmann::json& flags : {nlohmann::json{{"organizerV2", true}, {"canDetach", true}},
                                        nlohmann::json{{"detached", true}}}) {
        nlohmann::json envelope = flags;
        envelope.update({{"revision", 0}, {"storage", storage}});
        ScriptRead(envelope);
        Thrown<InvalidDataException>([&] { device.client.Read(nullptr, nullptr); });
        // Nothing may be remembered from an envelope whose flags contradict each other, not even
        // its storage state, which is well formed in itself.
        EXPECT_FALSE(device.client.KnownStorage());
    }
    // Revision 7 without any data passes the flag check and fails afterwards, so its storage state
    // must already be stored. A limit of 0 is accepted on this path, though a direct storage
    // request refuses it.
    ScriptRead({{"revision", 7}, {"patches", nullptr}, {"storage", storage}});
    Thrown<InvalidDataException>([&] { device.client.Read(nullptr, nullptr); });
    ASSERT_TRUE(device.client.KnownStorage());
    EXPECT_EQ(device.client.KnownStorage()->Quota.Used, 5);
    // The scripted body is the JSON text null, not an empty body.
    ScriptRead(nullptr);
    Thrown<InvalidDataException>([&] { device.client.Read(nullptr, nullptr); });
    ScriptRead({{"revision", 3}}, 0, 503);
    EXPECT_EQ(Thrown<CloudHttpException>([&] { device.client.Read(nullptr, nullptr); }).StatusCode(), 503);
}

TEST(CloudVault, PatchesOpenAtTheirOwnRevisionsOnTopOfTheBase) {
    Fake().Reset();
    Device device;
    // Patches are sealed under a key of their own, while the base uses the identity's key.
    const SecretBytes delta = device.client.DeltaKey();
    const CloudSettings base = Settings(Folders(3));
    // Sealed for 6, 7 and 8 on a base at 5. The first adds record 9, the second changes 0 and
    // removes 1, the third removes 2 and brings its own account list.
    const std::vector<std::string> patches = {
        Sealed(PatchOf({{FolderKey(9), "neuf"}}, {}, true), 6, delta.span()),
        Sealed(PatchOf({{FolderKey(0), "changé"}}, {FolderKey(1)}, true), 7, delta.span()),
        Sealed(PatchOf({}, {FolderKey(2)}, false), 8, delta.span()),
    };
    nlohmann::json envelope = {{"revision", 8}, {"start", 5}, {"data", Sealed(base, 5, device.identity.Key.span())},
                               {"patches", patches}, {"budget", 4096}, {"receipts", true}, {"blockLimit", 2'000'000}};
    ScriptRead(envelope);
    const VaultState read = device.client.Read(nullptr, nullptr);
    // Of the records 0, 1 and 2 in the base only 0 is left, with its new value, next to the added
    // 9. The account is the one from the last patch.
    CloudSettings expected = Settings({{FolderKey(0), "changé"}, {FolderKey(9), "neuf"}}, {"nouveau@example.test"});
    EXPECT_EQ(read, (VaultState{8, expected, 4096, true, 2'000'000}));

    // The known state at the base's revision stands in for a base the service leaves out.
    nlohmann::json withoutBase = envelope;
    // The client asks with since=5 and must apply the patches to the copy it was given.
    withoutBase.erase("data");
    ScriptRead(withoutBase, 5);
    const VaultState known{5, base};
    EXPECT_EQ(device.client.Read(&known, nullptr).Settings, expected);
    // A known state at revision 4 cannot carry patches that start at 5, so the read fails instead
    // of building on the wrong base.
    const VaultState elsewhere{4, base};
    ScriptRead(withoutBase, 4);
    Thrown<InvalidDataException>([&] { device.client.Read(&elsewhere, nullptr); });

    // Revisions that do not add up, too many patches, a removed key the map lacks, a patch opened at
    // another revision.
    nlohmann::json two = envelope;
    // Two patches on a start of 5 reach revision 7, but the envelope still says 8.
    two["patches"].erase(2);
    nlohmann::json seventeen = envelope;
    // The numbers agree here, 5 plus 17 patches being 22, so only the count can be refused. The
    // added copies are sealed for revision 6 and would not open later on, so the expected
    // exception also shows that the count is checked before any opening.
    seventeen["revision"] = 22;
    for (int i = 0; i < 14; ++i) seventeen["patches"].push_back(patches[0]);
    nlohmann::json missing = envelope;
    // This patch opens correctly at 8, but the second patch has already removed record 1.
    missing["patches"][2] = Sealed(PatchOf({}, {FolderKey(1)}, true), 8, delta.span());
    for (const auto& bad : {two, seventeen, missing}) {
        ScriptRead(bad);
        Thrown<InvalidDataException>([&] { device.client.Read(nullptr, nullptr); });
    }
    nlohmann::json swapped = envelope;
    // Each blob is intact and their number is right, but one sealed for 6 is now opened at 7. The
    // revision is bound into the sealing, so the order of the patches cannot be changed unnoticed.
    std::swap(swapped["patches"][0], swapped["patches"][1]);
    ScriptRead(swapped);
    Thrown<CryptographicException>([&] { device.client.Read(nullptr, nullptr); });
}

// ---- Writing against the fake service

TEST(CloudVault, AWriteSendsOnlyTheChangedRecordsAsAPatchWithinTheBudget) {
    Fake().Reset();
    Fake().SettingsVault({{"budget", 4096}});
    Device device;
    const CloudSettings first = Settings(Folders(40));
    // Write returns true once the service has committed. The state read before it supplies the
    // base revision and the budget.
    ASSERT_TRUE(device.client.Write(first, device.client.Read(nullptr, nullptr), {}));
    const auto whole = Seen("PUT", "/v2/settings");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["path"], "/v2/settings");
    EXPECT_EQ(Body(whole[0])["accounts"], 1);
    EXPECT_EQ(Opened(device, "", 1, Payload(whole[0])), nlohmann::json::parse(VaultJson::Serialize(first)));

    // Reset clears the request log and the vault options but keeps accounts and vault content, as
    // the next read finds revision 1. The budget therefore has to be set again.
    Fake().Reset();
    Fake().SettingsVault({{"budget", 4096}});
    const VaultState one = device.client.Read(nullptr, nullptr);
    EXPECT_EQ(one, (VaultState{1, first, 4096, true, 33'554'432, false, false, true}));
    CloudSettings second = first;
    (*second.Records)[FolderKey(7)] = "changé";
    std::optional<CloudWrite> prepared;
    // The callback runs after the payload is sealed and before it is sent. A caller can note the
    // operation there and ask for its receipt if the write is interrupted.
    ASSERT_TRUE(device.client.Write(second, one, [&](const CloudWrite& write) {
        EXPECT_TRUE(Seen("PUT", "/v2/settings").empty());
        prepared = write;
    }));
    const auto put = Seen("PUT", "/v2/settings");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0]["path"], "/v2/settings?format=delta1&blocks=1");
    ASSERT_TRUE(prepared);
    // What the callback saw must be exactly what went out; a payload sealed a second time would no
    // longer match the digest noted for the recovery.
    EXPECT_EQ(Payload(put[0]), prepared->Payload);
    EXPECT_EQ(Body(put[0])["operation"], prepared->Operation);
    // The request names the base revision 1, while the patch inside is sealed for the revision it
    // creates, 2.
    EXPECT_EQ(Body(put[0])["revision"], 1);
    const nlohmann::json patch = Opened(device, "--delta", 2, Payload(put[0]));
    // One of 40 records changed, and only that one travels.
    EXPECT_EQ(patch["Records"], (nlohmann::json{{FolderKey(7), "changé"}}));
    EXPECT_EQ(patch["RemovedKeys"], nlohmann::json::array());
    // The accounts did not change, so the patch says to keep those of the base and sends an empty
    // list. Without the flag that list would mean no accounts.
    EXPECT_EQ(patch["ReuseAccounts"], true);
    EXPECT_EQ(patch["Accounts"], nlohmann::json::array());

    // Every device reads the patch back on top of the base, from nothing or from the known base.
    EXPECT_EQ(device.client.Read(nullptr, nullptr).Settings, second);
    EXPECT_EQ(device.client.Read(&one, nullptr).Settings, second);
    const auto reads = Seen("GET", "/v2/settings");
    EXPECT_EQ(reads.back()["path"], std::string(kReadPath) + "1");

    // Budget 0, or a patch not smaller than the whole, sends the whole; a moved-on base is false.
    const VaultState two = device.client.Read(nullptr, nullptr);
    VaultState noBudget = two;
    // Altered in the caller's copy only; the service still grants the budget, so the decision is
    // shown to rest on the state passed in.
    noBudget.Budget = 0;
    CloudSettings third = second;
    (*third.Records)[FolderKey(8)] = "aussi";
    Fake().Reset();
    ASSERT_TRUE(device.client.Write(third, noBudget, {}));
    EXPECT_EQ(Seen("PUT", "/v2/settings")[0]["path"], "/v2/settings");
    const VaultState three = device.client.Read(nullptr, nullptr);
    Fake().Reset();
    // A patch would have to list 40 removed keys besides the new record and account, which makes
    // it larger than the new whole value.
    const CloudSettings replaced = Settings({{FolderKey(100), "tout neuf"}}, {"autre@example.test"});
    ASSERT_TRUE(device.client.Write(replaced, three, {}));
    const auto all = Seen("PUT", "/v2/settings");
    EXPECT_EQ(all[0]["path"], "/v2/settings");
    EXPECT_EQ(Opened(device, "", 4, Payload(all[0])), nlohmann::json::parse(VaultJson::Serialize(replaced)));
    // The vault is at 4 and this state at 3. That is an expected conflict, reported as false and
    // not as an exception, so the caller can read again and retry.
    EXPECT_FALSE(device.client.Write(third, three, {}));
    EXPECT_FALSE(device.client.Write(third, std::int64_t{3}));
    EXPECT_TRUE(device.client.Write(third, std::int64_t{4}));
}

TEST(CloudVault, PayloadsAboveTheInlineLimitGoByBlocksWithinTheBlockLimit) {
    Fake().Reset();
    Device device;
    // Exactly the limit still goes inline; the boundary is tested from both sides, here and with
    // one byte more.
    const CloudSettings inlineMost = SizedSettings(CloudDevice::kInlineLimit, device.identity.Key.span());
    ASSERT_TRUE(device.client.Write(inlineMost, device.client.Read(nullptr, nullptr), {}));
    const auto put = Seen("PUT", "/v2/settings");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(Payload(put[0]).size(), CloudDevice::kInlineLimit);
    EXPECT_TRUE(Seen("POST", "/v2/settings/blocks").empty());

    // Without receipts the block limit is 0: refused before anything is sent.
    const CloudSettings large = SizedSettings(CloudDevice::kInlineLimit + 1, device.identity.Key.span());
    Fake().SettingsVault({{"receipts", false}});
    const VaultState one = device.client.Read(nullptr, nullptr);
    EXPECT_EQ(one.BlockLimit, 0);
    // Empties the log for the check that nothing was sent, and restores the receipts switched off
    // above, so the next read grants a block limit again.
    Fake().Reset();
    const auto refused = Thrown<CloudHttpException>([&] { device.client.Write(large, one, {}); });
    EXPECT_EQ(refused.StatusCode(), 413);
    EXPECT_EQ(refused.Message(), "Coffre trop volumineux.");
    EXPECT_TRUE(Fake().Requests().empty());

    const VaultState granted = device.client.Read(nullptr, nullptr);
    ASSERT_TRUE(device.client.Write(large, granted, {}));
    const auto blocks = Seen("PUT", "/v2/settings/blocks/");
    // 1,500,001 bytes make two full blocks of 524,288 and a rest of 451,425.
    ASSERT_EQ(blocks.size(), 3u);
    Bytes joined;
    // The blocks are joined in the order they were sent, and the result opens as one payload: the
    // value is sealed first and cut afterwards, not sealed block by block.
    for (const auto& block : blocks) {
        const Bytes data = Payload(block);
        joined.insert(joined.end(), data.begin(), data.end());
    }
    EXPECT_EQ(Payload(blocks[0]).size(), 524'288u);
    EXPECT_EQ(Payload(blocks[2]).size(), 451'425u);
    EXPECT_EQ(Opened(device, "", 2, joined), nlohmann::json::parse(VaultJson::Serialize(large)));
    const nlohmann::json start = Body(Seen("POST", "/v2/settings/blocks")[0]);
    EXPECT_EQ(start["accounts"], 1);
    EXPECT_EQ(start["length"], 1'500'001);
    // The digest covers the joined payload, not a single block. The lambda only turns the
    // fixed-size array into Bytes so that the two can be compared.
    EXPECT_EQ(Base64Decode(start["digest"].get<std::string>()), [&] {
        const Sha256Digest digest = Sha256(joined);
        return Bytes(digest.begin(), digest.end());
    }());

    // The large base comes back in blocks.
    const VaultState two = device.client.Read(nullptr, nullptr);
    EXPECT_EQ(two.Settings, large);
    EXPECT_TRUE(two.Large);
    // Reading fetches the same three blocks that the write sent.
    EXPECT_EQ(Seen("GET", "/v2/settings/blocks/").size(), 3u);

    // A small change on the large base is a patch; a reader takes the base in blocks and the patch on it.
    CloudSettings next = large;
    (*next.Records)[FolderKey(2)] = "petit";
    Fake().Reset();
    ASSERT_TRUE(device.client.Write(next, two, {}));
    const auto patch = Seen("PUT", "/v2/settings?");
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch[0]["path"], "/v2/settings?format=delta1&blocks=1");
    EXPECT_EQ(Opened(device, "--delta", 3, Payload(patch[0]))["Records"], (nlohmann::json{{FolderKey(2), "petit"}}));
    const VaultState three = device.client.Read(nullptr, nullptr);
    EXPECT_EQ(three.Settings, next);
    EXPECT_EQ(three.Revision, 3);
    EXPECT_TRUE(three.Large);
}

// A patch may be as large as the budget, but the block upload carries no format: a patch sent that way
// would be committed as a whole base that no device can open.
TEST(CloudVault, APatchOverTheInlineLimitGivesWayToTheWholePayload) {
    Fake().Reset();
    Fake().SettingsVault({{"budget", 2'000'000'000}});
    Device device;
    // About three quarters of 2,200,000 characters remain after compression, some 1,650,000 bytes,
    // so the base itself already needs blocks.
    CloudSettings base = Settings({{FolderKey(1), Incompressible(2'200'000)}});
    ASSERT_TRUE(device.client.Write(base, device.client.Read(nullptr, nullptr), {}));
    const VaultState one = device.client.Read(nullptr, nullptr);
    ASSERT_TRUE(one.Large);
    ASSERT_EQ(one.Budget, 2'000'000'000);

    CloudSettings next = base;
    (*next.Records)[FolderKey(2)] = Incompressible(2'100'000);
    Fake().Reset();
    ASSERT_TRUE(device.client.Write(next, one, {}));
    EXPECT_TRUE(Seen("PUT", "/v2/settings?").empty());
    Bytes joined;
    for (const auto& block : Seen("PUT", "/v2/settings/blocks/")) {
        const Bytes data = Payload(block);
        joined.insert(joined.end(), data.begin(), data.end());
    }
    // Together the two records come to about 3,225,000 bytes. More than 3,000,000 shows that the
    // blocks hold the whole value and not just the new record.
    EXPECT_GT(joined.size(), 3'000'000u);
    EXPECT_EQ(Opened(device, "", 2, joined), nlohmann::json::parse(VaultJson::Serialize(next)));
    EXPECT_EQ(device.client.Read(nullptr, nullptr).Settings, next);
}

TEST(CloudVault, TheFirstDetachStagesTheOrganizerRecordsFirst) {
    Fake().Reset();
    Device device;
    TextMap records = Folders(2);
    // The events are organizer records and the folders are not, so this one map has to be split by
    // the write.
    for (int i = 0; i < 3; ++i) records[EventKey(i)] = R"({"SUMMARY":"Réunion )" + std::to_string(i) + R"("})";
    const CloudSettings settings = Settings(records);

    // A conflict while staging ends the write with nothing else sent.
    const VaultState empty = device.client.Read(nullptr, nullptr);
    ASSERT_TRUE(empty.CanDetach);
    Fake().Reset();
    // A 412 on the organizer request means that another write came first. Nothing has been
    // committed, so the caller gets false and the callback is never reached.
    Fake().Script({{"method", "POST"}, {"path", "/v2/organizer"}, {"status", 412}});
    bool prepared = false;
    EXPECT_FALSE(device.client.Write(settings, empty, [&](const CloudWrite&) { prepared = true; }));
    EXPECT_FALSE(prepared);
    EXPECT_EQ(Fake().Requests().size(), 1u);

    Fake().Reset();
    // The state read at the start is still valid, because the refused attempt left the vault at
    // revision 0.
    ASSERT_TRUE(device.client.Write(settings, empty, {}));
    const auto requests = Fake().Requests();
    ASSERT_GE(requests.size(), 2u);
    // The organizer records must be at the service before the settings that refer to them by their
    // root; the other order would leave a time in which readers find a root without its records.
    EXPECT_EQ(requests[0]["path"], "/v2/organizer");
    const auto put = Seen("PUT", "/v2/settings");
    ASSERT_EQ(put.size(), 1u);
    // The detached form is opened in its own mode, which needs the space as well as the key.
    const nlohmann::json opened = Opened(device, "--profile", 1, Payload(put[0]));
    EXPECT_EQ(opened["Records"], nlohmann::json(Folders(2)));
    // The index is built from the complete map and the folders do not disturb it. The resulting
    // root must appear both inside the sealed settings and openly in the request.
    const std::string root = CloudDevice::Root(device.client.IndexOrganizer(&records));
    EXPECT_EQ(opened["OrganizerRoot"], root);
    EXPECT_EQ(Body(put[0])["root"], root);

    // Read back, the organizer records are fetched apart and merged in.
    const VaultState read = device.client.Read(nullptr, nullptr);
    EXPECT_TRUE(read.Detached);
    EXPECT_EQ(read.Settings, settings);
    // The next write stays detached and sends only what changed.
    CloudSettings next = settings;
    (*next.Records)[EventKey(1)] = "changé";
    Fake().Reset();
    ASSERT_TRUE(device.client.Write(next, read, {}));
    // Three events exist and one changed, so a single part is staged again.
    EXPECT_EQ(Body(Seen("POST", "/v2/organizer")[0])["parts"].size(), 1u);
    EXPECT_EQ(device.client.Read(&read, nullptr).Settings, next);
}

TEST(CloudVault, RecoverAsksTheReceiptOfTheInterruptedWrite) {
    Fake().Reset();
    Device device;
    std::optional<CloudWrite> sent;
    ASSERT_TRUE(device.client.Write(Settings(Folders(1)), device.client.Read(nullptr, nullptr),
                                    [&](const CloudWrite& write) { sent = write; }));
    const Sha256Digest digest = Sha256(sent->Payload);
    // All three values must match the committed write: the base revision, the operation and the
    // digest of the sealed payload. Another operation or another base gives a plain false.
    EXPECT_TRUE(device.client.Recover(0, sent->Operation, digest));
    EXPECT_FALSE(device.client.Recover(0, NewGuid(), digest));
    EXPECT_FALSE(device.client.Recover(1, sent->Operation, digest));
    const nlohmann::json body = Body(Seen("POST", "/v2/settings/recover")[0]);
    EXPECT_EQ(body["operation"], sent->Operation);
    EXPECT_EQ(body["revision"], 0);

    // An answer without a clear yes or no must not pass for "not committed", because a caller
    // could then repeat a write that did take place. It is raised as an error instead.
    for (const char* answer : {R"({"committed":null})", "{}", "null"}) {
        Fake().Script({{"method", "POST"}, {"path", "/v2/settings/recover"}, {"body", answer}});
        EXPECT_EQ(Thrown<InvalidDataException>([&] { device.client.Recover(0, sent->Operation, digest); }).Message(),
                  "Reçu Cloud incomplet.");
    }
}

TEST(CloudVault, WritesRefusedBeforeAnythingIsSent) {
    Fake().Reset();
    Device device;
    // Read first and cleared from the log afterwards, so that the check for no requests counts
    // only the writes.
    const VaultState empty = device.client.Read(nullptr, nullptr);
    Fake().Reset();
    CloudSettings local = Settings(Folders(1));
    // Pending keys mark a value that is only meaningful on this device, and such a value must not
    // reach the vault.
    local.PendingKeys = TextList{FolderKey(0)};
    EXPECT_EQ(Thrown<InvalidDataException>([&] { device.client.Write(local, empty, {}); }).Message(),
              "Base locale non transférable.");
    const CloudSettings linked = Settings({{R"(["contactLink","a","b"])", "1"}});
    Thrown<InvalidDataException>([&] { device.client.Write(linked, empty, {}); });
    EXPECT_TRUE(Fake().Requests().empty());
    // With contact links allowed, the link is an organizer record and travels apart.
    VaultState detached = empty;
    // The two flags are set by hand on the empty state; the value that was just refused then goes
    // through, so the refusal depends on the state and not on the record alone.
    detached.OrganizerV2 = true;
    detached.Detached = true;
    ASSERT_TRUE(device.client.Write(linked, detached, {}));
    EXPECT_EQ(Seen("POST", "/v2/organizer").size(), 1u);
}

TEST(CloudVault, ASchemaOneValueIsWrittenWholeByRevision) {
    Fake().Reset();
    Device device;
    CloudSettings plain;
    plain.Schema = 1;
    plain.Accounts = std::vector<CloudAccount>{Account("elise@example.test")};
    plain.Appearance = CloudAppearance{false, true, false, 1};
    // This form of Write takes the base revision directly and needs no state. No read precedes it,
    // and without a budget or flags it can only send the whole value.
    ASSERT_TRUE(device.client.Write(plain, 0));
    EXPECT_TRUE(Seen("GET", "/v2/settings").empty());
    const auto put = Seen("PUT", "/v2/settings");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0]["path"], "/v2/settings");
    EXPECT_EQ(Opened(device, "", 1, Payload(put[0])), nlohmann::json::parse(VaultJson::Serialize(plain)));
    // Revision 0 was right for the first write only; repeating it is a conflict even though the
    // content is identical.
    EXPECT_FALSE(device.client.Write(plain, 0));
    EXPECT_EQ(device.client.Read(nullptr, nullptr).Settings, plain);
    // Answered in the non-delta form, the vault's flags stay 0 or false.
    Fake().SettingsVault({{"delta", false}});
    EXPECT_EQ(device.client.Read(nullptr, nullptr), (VaultState{1, plain}));
    // Both requests come from the two explicit reads, so neither write has read the vault by
    // itself.
    EXPECT_EQ(Seen("GET", "/v2/settings").size(), 2u);
}

// ---- The appearance and the account selection

TEST(CloudVault, DecideChoosesBetweenTheDeviceTheBaselineAndTheVault) {
    const CloudAppearance a{true, false, false, 0}, b{false, true, false, 1}, c{false, false, true, 2};
    const auto vault = [](std::optional<CloudAppearance> remote, std::int64_t revision = 5) {
        CloudSettings s;
        s.Appearance = remote;
        return VaultState{revision, s};
    };
    // The order is local, baseline, remote. 0 means device and vault agree, whatever the baseline
    // says. 1 means the vault is unchanged or has no value, so the device's counts. 2 means only
    // the vault changed. 3 means both moved away from the baseline in different directions.
    const struct {
        std::optional<CloudAppearance> local, baseline, remote;
        int expected;
    } cases[] = {
        {a, b, a, 0}, {std::nullopt, b, std::nullopt, 0}, {a, a, std::nullopt, 1}, {a, b, b, 1},
        {a, a, b, 2}, {std::nullopt, std::nullopt, b, 2}, {a, b, c, 3},
    };
    for (const auto& row : cases) {
        DeviceState state;
        // Older than the vault's default revision of 5, which is the normal position of a device.
        state.Revision = 4;
        state.Baseline = row.baseline;
        EXPECT_EQ(CloudDevice::Decide(state, row.local, vault(row.remote)), row.expected);
    }
    DeviceState ahead;
    // A device that has seen revision 6 cannot be offered 5. This is refused although both
    // appearances are equal, so the revision is checked before the values.
    ahead.Revision = 6;
    Thrown<InvalidDataException>([&] { CloudDevice::Decide(ahead, a, vault(a)); });
}

TEST(CloudVault, TheAccountSelectionIsOfferedAndApplied) {
    Fake().Reset();
    Device device;
    const CloudAccountSelection empty = device.client.AccountSelection({"local@example.test"});
    // With an empty vault only the device's own addresses are on offer, and the missing last
    // member means that no selection has been made.
    EXPECT_EQ(empty, (CloudAccountSelection{device.identity.Space, 0, {"local@example.test"}, std::nullopt}));

    ASSERT_TRUE(device.client.Write(Settings(Folders(1), {"Zoe@example.test", "alice@example.test"}), 0));
    const CloudAccountSelection offered = device.client.AccountSelection({"ALICE@example.test", "local@example.test"});
    EXPECT_EQ(offered.Revision, 1);
    // The vault's and the device's addresses are merged without regard to case, the vault's
    // spelling winning for alice. The sorting ignores case too; by bytes, "Zoe" would come first.
    EXPECT_EQ(offered.Available, (TextList{"alice@example.test", "local@example.test", "Zoe@example.test"}));

    Fake().Reset();
    // An address that was not offered is the caller's mistake, so it is an argument error raised
    // before any request.
    const auto notOffered = Thrown<ArgumentException>(
        [&] { device.client.ChooseAccounts(offered, std::vector<std::string>{"autre@example.test"}); });
    EXPECT_EQ(notOffered.Message(), "selected");
    EXPECT_TRUE(Fake().Requests().empty());

    // The choice matches without regard to case. The account keeps its spelling "Zoe", while the
    // selection returns "ZOE" as it was typed.
    ASSERT_TRUE(device.client.ChooseAccounts(offered, std::vector<std::string>{"ZOE@example.test"}));
    const VaultState chosen = device.client.Read(nullptr, nullptr);
    ASSERT_EQ(chosen.Settings->Accounts->size(), 1u);
    EXPECT_EQ(chosen.Settings->Accounts->front().Address, "Zoe@example.test");
    const CloudAccountSelection again = device.client.AccountSelection({});
    EXPECT_EQ(again.Active, (TextList{"ZOE@example.test"}));
    // An account that was not chosen is hidden from reads but not deleted, so it is still on
    // offer.
    EXPECT_EQ(again.Available, (TextList{"alice@example.test", "Zoe@example.test"}));
    // An old selection, or one of another space, writes nothing.
    EXPECT_FALSE(device.client.ChooseAccounts(offered, std::nullopt));
    CloudAccountSelection other = again;
    other.Space = "autre";
    EXPECT_FALSE(device.client.ChooseAccounts(other, std::nullopt));
    // No list means no restriction: the selection is lifted and both accounts are read again.
    ASSERT_TRUE(device.client.ChooseAccounts(again, std::nullopt));
    EXPECT_EQ(device.client.Read(nullptr, nullptr).Settings->Accounts->size(), 2u);
}

}  // namespace
}  // namespace tarnwick
