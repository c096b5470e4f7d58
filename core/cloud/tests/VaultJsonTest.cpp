#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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
    // An optional base64 member, absent or null, reads as absent: the device state file relies on it.
    const nlohmann::json tree = VaultJsonReader::Parse(R"({"Key":null,"Token":"AAE="})");
    const JsonFields fields(tree);
    EXPECT_FALSE(fields.OptBase64("Key"));
    EXPECT_FALSE(fields.OptBase64("Missing"));
    EXPECT_EQ(fields.OptBase64("Token"), (Bytes{0, 1}));
    EXPECT_EQ(VaultJson::Parse<DeviceIdentity>(R"({"Space":"s"})").Token.size(), 0u);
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

TEST(VaultJson, ContactCardsAreWrittenWithTheContractsEscaping) {
    ContactFields fields;
    fields.Set("FN", "\xC3\x89lise + co");
    fields.Set("EMAIL", "e<l>@example.test");
    const ContactCard card(std::move(fields), "https://dav.example/b/1.vcf", std::nullopt, "BEGIN:VCARD\xFF");
    const std::string written = VaultJson::Serialize(card);
    EXPECT_EQ(written,
              R"({"Fields":{"FN":"\u00C9lise \u002B co","EMAIL":"e\u003Cl\u003E@example.test"},)"
              R"("Url":"https://dav.example/b/1.vcf","ETag":null,"Original":"BEGIN:VCARD\uFFFD",)"
              R"("Summary":"e\u003Cl\u003E@example.test","FullName":"","Display":"\u00C9lise \u002B co"})");
    // Read back: the computed members are ignored and computed again.
    const std::string edited = written.substr(0, written.find(R"("Summary")")) + R"("Summary":"autre"})";
    const ContactCard back = VaultJson::Parse<ContactCard>(edited);
    EXPECT_EQ(*back.Fields, *card.Fields);
    EXPECT_EQ(back.Url, card.Url);
    EXPECT_FALSE(back.ETag);
    EXPECT_EQ(back.Original, "BEGIN:VCARD\xEF\xBF\xBD");
    EXPECT_EQ(back.Summary(), "e<l>@example.test");
    EXPECT_THROW(VaultJson::Parse<ContactCard>(R"({"Fields":{"FN":1}})"), JsonException);
}

TEST(VaultJson, PausedAccountsBackupPlanAndSyncParts) {
    PausedAccounts paused{TextList{"A@x.test", "b@x.test"}, std::vector<CloudAccount>{},
                          TextMap{{R"(["account","c@x.test"])", "{}"}}};
    const std::string pausedJson = VaultJson::Serialize(paused);
    EXPECT_EQ(pausedJson, R"({"Active":["A@x.test","b@x.test"],"Accounts":[],)"
                          R"("Records":{"[\u0022account\u0022,\u0022c@x.test\u0022]":"{}"}})");
    EXPECT_EQ(VaultJson::Parse<PausedAccounts>(pausedJson), paused);
    EXPECT_EQ(VaultJson::Parse<PausedAccounts>("{}"), PausedAccounts{});  // absent members stay null

    BackupSchedule schedule;
    schedule.Id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    schedule.Folder = "/home/élise/Sauvegardes";
    schedule.Hour = 3;
    schedule.Keep = 7;
    schedule.Created = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(8);
    const BackupSchedule::Plan plan{schedule,
                                    "0123456789ABCDEF-0123456789ABCDEF-0123456789ABCDEF-0123456789ABCDEF"};
    // "Created" is written in the machine's local time with its offset (here Paris, in summer time).
    const char* zone = std::getenv("TZ");
    const std::optional<std::string> savedZone = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const std::string planJson = VaultJson::Serialize(plan);
    if (savedZone)
        ::setenv("TZ", savedZone->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(planJson,
              R"({"Schedule":{"Id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301",)"
              R"("Folder":"/home/\u00E9lise/Sauvegardes","Hour":3,"Weekday":null,"Keep":7,)"
              R"("Created":"2024-05-01T10:00:00.0000000\u002B02:00"},"Key":"0123456789ABCDEF-0123456789ABCDEF-)"
              R"(0123456789ABCDEF-0123456789ABCDEF"})");
    EXPECT_EQ(VaultJson::Parse<BackupSchedule::Plan>(planJson), plan);
    // Another writer's round-trip form of the same instant, with a weekday.
    const auto other = VaultJson::Parse<BackupSchedule>(
        R"({"Created":"2024-05-01T10:00:00.1234567+02:00","Weekday":0,"Hour":3})");
    EXPECT_EQ(other.Created, schedule.Created);
    EXPECT_EQ(other.Weekday, 0);
    EXPECT_THROW(VaultJson::Parse<BackupSchedule>(R"({"Created":"2024-05-01 10:00"})"), JsonException);

    EXPECT_EQ(VaultJson::Serialize(SyncParts::Default), "572");
    EXPECT_EQ(VaultJson::Parse<SyncParts>("48"), SyncParts::Contacts | SyncParts::Calendars);
    EXPECT_THROW(VaultJson::Parse<SyncParts>(R"("572")"), JsonException);
}

TEST(VaultJson, TypeLookupKnowsTheContractsTypesOnly) {
    const VaultJsonType& settings = VaultJson::Info<CloudSettings>();
    EXPECT_EQ(&VaultJson::Info<CloudSettings>(), &settings);
    EXPECT_EQ(settings.Name, "CloudSettings");
    EXPECT_EQ(VaultJson::Info<TextList>().Name, "StringArray");
    EXPECT_EQ(VaultJson::Info<ContactCard>().Form, VaultJsonType::Kind::Object);
    try {
        VaultJson::Info<VaultState>();  // read from the vault, but never written with the contract
        FAIL() << "no failure";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Type de données du coffre inconnu.");
    }
}

TEST(VaultJson, AccountPrintsAsItsAddressOnly) {
    const CloudAccount account = cloud_test::SampleSettings().Accounts->front();
    EXPECT_EQ(account.ToString(), account.Address);
    EXPECT_EQ(cloud_test::SampleSettings().ToString().find("s3cr"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
