/*
 * Checks how a device's cloud state is stored on disk: saved, read back, upgraded from an older
 * scheme, refused when invalid, and matched against a server address. Good states go through
 * DeviceStore::Save, while malformed or older ones are written as JSON by WriteRaw, so Load meets
 * content that Save would not produce. Message turns the expected failure into text that can be
 * compared, and Files shows what a call left in the directory. Each store test works in its own
 * temporary directory.
 */
#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLabels.h"
#include "cloud/DeviceStore.h"
#include "cloud/VaultJson.h"
#include "keys/DeviceProtection.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// A valid state that tests change one field at a time. Token and key are random on each call, so
// two samples differ and a comparison must reuse the same object. SelectionVersion is not set
// here.
DeviceState Sample() {
    DeviceState s;
    s.Identity = DeviceIdentity{"space-1", "device-1", "Élise", SecretBytes(RandomBytes(32)), SecretBytes(RandomBytes(32)),
                                CloudServer::Hosted};
    s.Automatic = true;
    s.Revision = 41;
    s.Baseline = CloudAppearance{true, true, false, 3};
    s.Publish = true;
    s.Signatures = true;
    s.AwaitingSelection = true;
    s.Parts = SyncParts::Accounts | SyncParts::Contacts;
    s.CompleteBackup = true;
    s.BaseAddress = "https://sync.tarnwick.app/v2/";
    return s;
}

// A state file written as another version of the program would have written it.
void WriteRaw(const fs::path& path, const std::string& json) {
    // The label has to be the one Load uses; otherwise reading would stop at the decryption and
    // never reach the JSON rules under test.
    const Bytes blob = DeviceProtection::Protect(ToBytes(json), ToBytes(cloud_labels::kDeviceState));
    WriteAllText(path, ToString(blob));
}

// A valid identity with an empty name and 32-byte secrets, so a case built around it fails or
// passes on the fields added after it.
std::string IdentityJson() {
    return R"({"Space":"s","Id":"d","Name":"","Token":")" + Base64Encode(Bytes(32, 1)) + R"(","Key":")" +
           Base64Encode(Bytes(32, 2)) + R"(","Server":0})";
}

// Returns the text of an InvalidDataException, which may be empty. The fallback text keeps "threw
// with no message" distinct from "did not throw". An unrelated exception passes through and fails
// the test.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidDataException& e) {
        return e.Message();
    }
    return "(no invalid-data failure)";
}

std::vector<fs::path> Files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
    // Directory iteration has no specified order, so sorting makes the list comparable. Only
    // top-level names are listed.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DeviceStore, SavedStatesLoadBackEqualAtTheCurrentVersion) {
    const TempDirectory dir;
    const fs::path path = DeviceStore::PathFor(dir.path(), CloudServer::Hosted);
    EXPECT_EQ(path.filename(), "cloud-hosted-device.dat");
    EXPECT_EQ(DeviceStore::PathFor(dir.path(), CloudServer::Local).filename(), "cloud-device.dat");

    // A missing file is an empty result rather than an error, and reading must not create it.
    EXPECT_FALSE(DeviceStore::Load(path));
    EXPECT_TRUE(Files(dir.path()).empty());

    const DeviceState saved = Sample();
    DeviceStore::Save(path, saved);
    DeviceState expected = saved;
    // The loaded state carries version 2, which Sample leaves unset, so comparing with the saved
    // object directly would not do.
    expected.SelectionVersion = 2;
    EXPECT_EQ(DeviceStore::Load(path), expected);
    EXPECT_EQ(Files(dir.path()), std::vector<fs::path>{"cloud-hosted-device.dat"});
    // The file holds no trace of the token in the clear.
    const std::string raw = ReadAllText(path);
    // Eight Base64 characters cover the token's first six bytes, long enough that a chance match
    // in encrypted data is negligible.
    EXPECT_EQ(raw.find(Base64Encode(saved.Identity->Token.span()).substr(0, 8)), std::string::npos);
}

TEST(DeviceStore, FirstSchemeFilesAreUpgradedOnReading) {
    const TempDirectory dir;
    const fs::path path = dir.path() / "cloud-device.dat";
    struct Case {
        std::string parts;
        std::int32_t expected;
    };
    // Old bits keep their place and gain new ones: 8 becomes 8+64+128+512 = 712, and 32 becomes
    // 32+256 = 288. Both together give 1000, the union. An absent field means all ten bits, 1023,
    // while an explicit 0 stays 0.
    for (const Case& c : {Case{R"(,"Parts":8)", 712}, Case{R"(,"Parts":32)", 288}, Case{R"(,"Parts":40)", 1000},
                          Case{"", 1023}, Case{R"(,"Parts":0)", 0}}) {
        WriteRaw(path, R"({"Identity":)" + IdentityJson() + R"(,"Revision":3,"SelectionVersion":0)" + c.parts + "}");
        const auto state = DeviceStore::Load(path);
        ASSERT_TRUE(state);
        EXPECT_EQ(Bits(state->Parts), c.expected) << c.parts;
        EXPECT_EQ(state->SelectionVersion, 2);
        EXPECT_EQ(state->Revision, 3);
    }
}

TEST(DeviceStore, FilesBreakingTheRulesAreRefused) {
    const TempDirectory dir;
    const fs::path path = dir.path() / "cloud-device.dat";
    struct Case {
        std::string json;
        std::string message;
    };
    // Unknown versions and a null document fail with an empty message; broken field rules give the
    // French text. 1024 is the first bit above the valid mask 1023.
    const Case cases[] = {
        {R"({"Identity":)" + IdentityJson() + R"(,"SelectionVersion":1})", ""},
        {R"({"Identity":)" + IdentityJson() + R"(,"SelectionVersion":3})", ""},
        {"null", ""},
        {R"({"Identity":)" + IdentityJson() + R"(,"Parts":1024,"SelectionVersion":2})", "Identité Cloud invalide."},
        {R"({"Identity":)" + IdentityJson() + R"(,"Revision":-1,"SelectionVersion":2})", "Identité Cloud invalide."},
        {R"({"Identity":null,"SelectionVersion":2})", "Identité Cloud invalide."},
    };
    for (const auto& c : cases) {
        WriteRaw(path, c.json);
        EXPECT_EQ(Message([&] { DeviceStore::Load(path); }), c.message) << c.json;
    }
    // Properly protected but cut-off JSON fails in the parser, whereas the unprotected text below
    // fails before any parsing.
    WriteRaw(path, "{\"Identity\":");
    EXPECT_THROW(DeviceStore::Load(path), JsonException);
    WriteAllText(path, std::string(80, 'x'));
    EXPECT_THROW(DeviceStore::Load(path), CryptographicException);
}

TEST(DeviceStore, InvalidIdentitiesFailOnSaveAndOnLoad) {
    // Each entry breaks one rule. Lengths 31 and 33 sit on both sides of the required 32, and an
    // Id of spaces counts as missing.
    const std::function<void(DeviceState&)> breaks[] = {
        [](DeviceState& s) { s.Identity->Token = SecretBytes(RandomBytes(31)); },
        [](DeviceState& s) { s.Identity->Token = SecretBytes(RandomBytes(33)); },
        [](DeviceState& s) { s.Identity->Key = SecretBytes(RandomBytes(31)); },
        [](DeviceState& s) { s.Identity->Key = SecretBytes(RandomBytes(33)); },
        [](DeviceState& s) { s.Identity->Id = "   "; },
        [](DeviceState& s) { s.Identity->Space = ""; },
        [](DeviceState& s) { s.Identity->Server = static_cast<CloudServer>(2); },
        [](DeviceState& s) { s.Identity.reset(); },
        [](DeviceState& s) { s.Revision = -1; },
        [](DeviceState& s) { s.Parts = static_cast<SyncParts>(1024); },
    };
    const TempDirectory dir;
    const fs::path path = dir.path() / "cloud-device.dat";
    // A good file must exist first, so that a refused save can be shown to leave its bytes
    // untouched.
    DeviceStore::Save(path, Sample());
    const std::string before = ReadAllText(path);
    for (const auto& breakIt : breaks) {
        DeviceState s = Sample();
        breakIt(s);
        EXPECT_EQ(Message([&] { DeviceStore::Save(path, s); }), "Identité Cloud invalide.");
        EXPECT_EQ(ReadAllText(path), before) << "the old file stays";

        // The same state written by someone else is refused on reading.
        s.SelectionVersion = 2;
        JsonWriter w;
        vault_json::Write(w, s);
        const fs::path other = dir.path() / "other.dat";
        WriteRaw(other, w.Take());
        EXPECT_EQ(Message([&] { DeviceStore::Load(other); }), "Identité Cloud invalide.");
        fs::remove(other);
    }
}

TEST(DeviceStore, AFailedReplaceLeavesNoTemporaryFile) {
    const TempDirectory dir;
    // A target that cannot be replaced by a file: the move fails after the new state was written.
    const fs::path path = dir.path() / "cloud-device.dat";
    // The target is a directory with something in it, which a file cannot replace.
    fs::create_directories(path / "in-the-way");
    EXPECT_THROW(DeviceStore::Save(path, Sample()), IOException);
    EXPECT_EQ(Files(dir.path()), std::vector<fs::path>{"cloud-device.dat"});
    EXPECT_TRUE(fs::is_directory(path / "in-the-way"));
}

TEST(DeviceState, MatchesItsBaseAddressOrTheDefaultServer) {
    DeviceState s = Sample();
    EXPECT_TRUE(s.Matches("https://sync.tarnwick.app/v2/"));
    // Scheme and host compare without regard to case, and an explicit 443 equals the https
    // default.
    EXPECT_TRUE(s.Matches("HTTPS://SYNC.tarnwick.app:443/v2/"));
    EXPECT_FALSE(s.Matches("http://127.0.0.1:52781/v2/"));
    // Without a stored address the identity's server kind decides; for Local that includes the
    // port, so 52782 is refused.
    s.BaseAddress.reset();
    s.Identity->Server = CloudServer::Local;
    EXPECT_TRUE(s.Matches("http://127.0.0.1:52781/v2/"));
    EXPECT_FALSE(s.Matches("http://127.0.0.1:52782/v2/"));
    s.Identity->Server = CloudServer::Hosted;
    EXPECT_TRUE(s.Matches(CloudDevice::Address(CloudServer::Hosted, 0)));
}

}  // namespace
}  // namespace tarnwick
