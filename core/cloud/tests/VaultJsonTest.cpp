#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "cloud/VaultJson.h"

namespace tarnwick {
namespace {

using cloud_test::Golden;

// Each input and its escaped form, in the order of the golden file escaping.json.
const std::vector<std::string> kEscapingInputs = {
    "plain text / with ~ and spaces",
    "\xC3\xA9+/",                      // é + /
    "\"",                              // the double quote
    "&'<>`",
    "\\",
    "\b\t\n\f\r",
    std::string("\x00\x01\x1F\x7F", 4),
    "\xC2\x80\xE2\x82\xAC\xEF\xBB\xBF",  // U+0080, the euro sign, U+FEFF
    "\xF0\x9F\x98\x80",                // U+1F600: a surrogate pair
    R"(["folder","Clé"])",             // a record key inside a document
};

TEST(VaultJson, EscapingMatchesTheGoldenTableAndReadsBack) {
    const std::string written = VaultJson::Serialize(kEscapingInputs);
    EXPECT_EQ(written, Golden("escaping.json"));
    EXPECT_EQ(VaultJson::Parse<TextList>(written), kEscapingInputs);
    // Two details the golden file pins that a stock writer gets wrong.
    EXPECT_EQ(VaultJson::Serialize(std::string("\xC3\xA9+/")), R"("\u00E9\u002B/")");
    EXPECT_EQ(VaultJson::Serialize(std::string("\xF0\x9F\x98\x80")), R"("\uD83D\uDE00")");
}

TEST(VaultJson, WriterRefusesMalformedUtf8) {
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_THROW(VaultJson::Serialize(bad), ArgumentException) << bad;
}

TEST(VaultJson, SettingsOutputIsCompactInDeclarationOrder) {
    CloudSettings empty;
    empty.Schema = 2;
    empty.Accounts = std::vector<CloudAccount>{};
    empty.Records = TextMap{};
    EXPECT_EQ(VaultJson::Serialize(empty), Golden("settings-schema2-empty.json"));

    const CloudSettings sample = cloud_test::SampleSettings();
    const std::string written = VaultJson::Serialize(sample);
    EXPECT_EQ(written, Golden("settings-sample.json"));
    EXPECT_EQ(VaultJson::Parse<CloudSettings>(written), sample);
}

TEST(VaultJson, PythonReadsWhatWeWrite) {
    // Python's json module is a reader we did not write: it must see the same document as ours.
    for (const char* name : {"settings-sample.json", "escaping.json"}) {
        int rc = -1;
        const std::string python = cloud_test::RunPython("canonical_json.py", {cloud_test::Fixture(name).string()}, &rc);
        ASSERT_EQ(rc, 0) << name;
        EXPECT_EQ(python, VaultJsonReader::Parse(Golden(name)).dump()) << name;
    }
}

TEST(VaultJson, AbsentMembersReadAsNullFalseOrZeroAndNamesKeepTheirCase) {
    const auto s = VaultJson::Parse<CloudSettings>(R"({"Schema":2})");
    EXPECT_EQ(s.Schema, 2);
    EXPECT_FALSE(s.Accounts);
    EXPECT_FALSE(s.Records);
    EXPECT_FALSE(s.ReuseAccounts);
    EXPECT_FALSE(s.CompleteReplica);
    EXPECT_EQ(VaultJson::Parse<CloudSettings>(R"({"schema":2})").Schema, 0);
    // Unknown members are skipped, nested or not.
    EXPECT_EQ(VaultJson::Parse<CloudSettings>(R"({"Later":{"A":[1,{"B":null}]},"Schema":1})").Schema, 1);
    EXPECT_FALSE(VaultJson::Deserialize<CloudSettings>("null"));
    EXPECT_THROW(VaultJson::Parse<CloudSettings>(" null "), InvalidDataException);
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(VaultJson, ReaderRefusesWhatTheContractForbids) {
    struct Case {
        const char* why;
        std::string json;
    };
    const Case refused[] = {
        {"block comment", R"({"Schema":2 /* two */})"},
        {"line comment", "// settings\n{\"Schema\":2}"},
        {"trailing comma in object", R"({"Schema":2,})"},
        {"trailing comma in array", R"({"Schema":2,"RemovedKeys":["a",]})"},
        {"quoted number", R"({"Schema":"2"})"},
        {"fraction for an integer", R"({"Schema":2.0})"},
        {"null for an integer", R"({"Schema":null})"},
        {"integer out of range", R"({"Schema":2147483648})"},
        {"number for a text", R"({"Schema":2,"Publisher":5})"},
        {"text for a boolean", R"({"Schema":2,"ReuseAccounts":"true"})"},
        {"malformed GUID", R"({"Schema":1,"Accounts":[{"Id":"3f2504e04f8941d39a0c0305e82c3301"}]})"},
        {"single quotes", "{'Schema':2}"},
        {"content after the document", R"({"Schema":2} {})"},
        {"ill-formed UTF-8", "{\"Schema\":2,\"Publisher\":\"\xC3\"}"},
        {"lone surrogate escape", R"({"Schema":2,"Publisher":"\uD800"})"},
        {"nesting 65 deep", R"({"Schema":1,"X":)" + Nested(64) + "}"},
    };
    for (const auto& c : refused) EXPECT_THROW(VaultJson::Deserialize<CloudSettings>(c.json), JsonException) << c.why;

    EXPECT_NO_THROW(VaultJsonReader::Parse(Nested(64)));
    EXPECT_THROW(VaultJsonReader::Parse(Nested(65)), JsonException);
    EXPECT_EQ(VaultJson::Parse<CloudSettings>(R"({"Schema":1,"X":)" + Nested(63) + "}").Schema, 1);
}

TEST(VaultJson, ReadersAcceptAnyValidEscaping) {
    const auto s = VaultJson::Parse<CloudSettings>(R"({"Schema":1,"Publisher":"\u00e9\/\"+\ud83d\ude00"})");
    EXPECT_EQ(s.Publisher, "\xC3\xA9/\"+\xF0\x9F\x98\x80");
}

TEST(VaultJson, PortabilityRefusesOnlyLocalBookkeeping) {
    CloudSettings patch = cloud_test::SampleSettings();
    patch.ReuseAccounts = true;
    patch.RemovedKeys = TextList{"[\"x\"]"};
    EXPECT_NO_THROW(patch.RequirePortable());

    const std::function<void(CloudSettings&)> local[] = {
        [](CloudSettings& s) { s.CompleteReplica = true; },
        [](CloudSettings& s) { s.OrganizerRoot = "root"; },
        [](CloudSettings& s) { s.PendingKeys = TextList{}; },
        [](CloudSettings& s) { s.MergeOrigins = TextMap{}; },
        [](CloudSettings& s) { s.DeletionGuards = TextMap{}; },
        [](CloudSettings& s) { s.PendingContactTrash = TextMap{}; },
    };
    for (const auto& mark : local) {
        CloudSettings s = patch;
        mark(s);
        try {
            s.RequirePortable();
            ADD_FAILURE() << "passed";
        } catch (const InvalidDataException& e) {
            EXPECT_EQ(e.Message(), "Base locale non transférable.");
        }
    }
}

TEST(VaultJson, AccountPrintsAsItsAddressOnly) {
    const CloudAccount account = cloud_test::SampleSettings().Accounts->front();
    EXPECT_EQ(account.ToString(), account.Address);
    EXPECT_EQ(cloud_test::SampleSettings().ToString().find("s3cr"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
