/*
 * Pins down the JSON and text forms of the records exchanged with the sync service. Each record is
 * written to one exact JSON text and must be read back from that text and from a looser variant of
 * it. Further tests cover members that cannot be read, the text forms with their masked values,
 * and the device list, which may arrive in two shapes.
 */
#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "cloud/CloudDevice.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

// One row: a value, the exact JSON it writes, and a JSON another service might send for it (other letter
// case, numbers as strings, unknown members, missing ones).
template <class Record>
struct Row {
    // The value both JSON texts must produce, compared with the record's own equality, so a field
    // left out of that comparison would go unchecked.
    Record value;
    std::string written;
    std::string lenient;
};

// Works for a record with ToJson(), a static FromJson() and equality. nlohmann::json keeps members
// sorted by name, so the written text lists them alphabetically and not in field order: a
// registration is built as name, device, hash but written as device, hash, name.
template <class Record>
void Check(const Row<Record>& row) {
    SCOPED_TRACE(row.written);
    EXPECT_EQ(row.value.ToJson().dump(), row.written);
    EXPECT_EQ(Record::FromJson(nlohmann::json::parse(row.written)), row.value);
    EXPECT_EQ(Record::FromJson(nlohmann::json::parse(row.lenient)), row.value);
}

// Must stay above kWrapped64, which is computed from it; variables in one file are initialised in
// the order they are defined. Sixty bytes give 80 Base64 characters without padding.
const Bytes kWrapped(60, 0xAB);
const std::string kWrapped64 = Base64Encode(kWrapped);

// Member names are matched in any letter case and unknown members are ignored, whatever their
// type.
TEST(CloudDeviceRecords, JsonIsCamelCaseAndReadsLeniently) {
    Check(Row<CloudDevice::RegistrationRequest>{
        {"Élise", "Mac", std::string(64, 'A')},
        R"({"device":"Mac","hash":")" + std::string(64, 'A') + R"(","name":"Élise"})",
        R"({"NAME":"Élise","Device":"Mac","Hash":")" + std::string(64, 'A') + R"(","later":[1,2]})"});
    // An optional value without content is written as null, and both null and a missing member
    // read back as nullopt.
    Check(Row<CloudDevice::Created>{{"s", "d", "n", std::nullopt},
                                    R"({"id":"d","name":"n","space":"s","wrapped":null})",
                                    R"({"Space":"s","ID":"d","name":"n","extra":{"a":1}})"});
    Check(Row<CloudDevice::Created>{{"s", "d", "", kWrapped},
                                    R"({"id":"d","name":"","space":"s","wrapped":")" + kWrapped64 + R"("})",
                                    R"({"space":"s","id":"d","Wrapped":")" + kWrapped64 + R"("})"});
    Check(Row<CloudDevice::StartVerificationRequest>{{"a@example.test", true},
                                                     R"({"email":"a@example.test","recover":true})",
                                                     R"({"EMAIL":"a@example.test","Recover":true,"x":null})"});
    // The version arrives as the text "3" and is read as the number 3.
    Check(Row<MailChallenge>{{"t", "m", 3},
                             R"({"accessVersion":3,"marker":"m","ticket":"t"})",
                             R"({"Ticket":"t","marker":"m","accessversion":"3","unknown":"u"})"});
    // Missing members are not an error: the marker reads as empty and the version as 0.
    Check(Row<MailChallenge>{{"t", "", 0}, R"({"accessVersion":0,"marker":"","ticket":"t"})", R"({"ticket":"t"})"});
    // The code is a string so that its leading zero survives; as a number, 012345 would shrink to
    // 12345.
    Check(Row<CloudDevice::VerifyCodeRequest>{{"t", "012345"}, R"({"code":"012345","ticket":"t"})",
                                              R"({"TICKET":"t","Code":"012345"})"});
    Check(Row<VerifiedMail>{{"g", kWrapped}, R"({"grant":"g","wrapped":")" + kWrapped64 + R"("})",
                            R"({"Grant":"g","WRAPPED":")" + kWrapped64 + R"(","n":5})"});
    Check(Row<VerifiedMail>{{"g", std::nullopt}, R"({"grant":"g","wrapped":null})", R"({"grant":"g"})"});
    Check(Row<CloudDevice::FinishVerificationRequest>{
        {"g", "pw", "Mac", "H", kWrapped, "P", true},
        R"({"device":"Mac","grant":"g","hash":"H","password":"pw","proof":"P","reset":true,"wrapped":")" + kWrapped64 +
            R"("})",
        R"({"Grant":"g","Password":"pw","Device":"Mac","Hash":"H","Wrapped":")" + kWrapped64 +
            R"(","Proof":"P","Reset":true,"more":0})"});
    Check(Row<CloudDevice::InviteRequest>{{"P", kWrapped}, R"({"proof":"P","wrapped":")" + kWrapped64 + R"("})",
                                          R"({"PROOF":"P","wrapped":")" + kWrapped64 + R"("})"});
    Check(Row<CloudDevice::ReadyRequest>{{"P"}, R"({"proof":"P"})", R"({"Proof":"P","other":true})"});
    // Without a device name the member is still written, as null, and leaving it out reads back
    // the same.
    Check(Row<CloudDevice::JoinRequest>{{"P", std::nullopt, "H"}, R"({"device":null,"hash":"H","proof":"P"})",
                                        R"({"proof":"P","HASH":"H"})"});
    Check(Row<CloudDevice::JoinRequest>{{"P", "Mac", "H"}, R"({"device":"Mac","hash":"H","proof":"P"})",
                                        R"({"Proof":"P","Device":"Mac","Hash":"H"})"});
    Check(Row<DeviceInfo>{{"d", "Mac"}, R"({"id":"d","name":"Mac"})", R"({"Id":"d","NAME":"Mac","seen":"2026"})"});
}

TEST(CloudDeviceRecords, UnusableMembersAreJsonErrors) {
    // The leniency has limits. A number in text must be numeric to its end, so "3x" fails, and a
    // number is not taken where text is expected. The last three inputs are valid JSON but not
    // objects.
    for (const char* bad : {R"({"accessVersion":"3x"})", R"({"ticket":5})", R"([])", R"("text")", "null"})
        EXPECT_THROW(MailChallenge::FromJson(nlohmann::json::parse(bad)), JsonException) << bad;
    // A Base64 failure inside a member is reported as a JSON error too, so callers need to handle
    // just one type for a bad record.
    EXPECT_THROW(VerifiedMail::FromJson(nlohmann::json::parse(R"({"wrapped":"not base64!"})")), JsonException);
    // Numbers may come as text, but a boolean may not.
    EXPECT_THROW(CloudDevice::StartVerificationRequest::FromJson(nlohmann::json::parse(R"({"recover":"yes"})")),
                 JsonException);
}

// These texts are compared in full, so adding a field to a record's text form changes the expected
// string. The finish request, which carries a password, prints its type name alone; grants and
// mail codes are masked and a wrapped key shows only its length.
TEST(CloudDeviceRecords, TextFormsHideSecrets) {
    EXPECT_EQ(CloudDevice::FinishVerificationRequest({"grant-1", "password-1", "Mac", "H", kWrapped, "P", false}).ToString(),
              "FinishVerificationRequest");
    EXPECT_EQ(VerifiedMail({"grant-1", kWrapped}).ToString(), "VerifiedMail { Grant = [masqué], Wrapped = 60 bytes }");
    EXPECT_EQ(CloudDevice::VerifyCodeRequest({"t", "123456"}).ToString(),
              "VerifyCodeRequest { Ticket = t, Code = [masqué] }");
    EXPECT_EQ(CloudDevice::Created({"s", "d", "n", std::nullopt}).ToString(),
              "Created { Space = s, Id = d, Name = n, Wrapped = null }");
    EXPECT_EQ(MailChallenge({"t", "m", 1}).ToString(), "MailChallenge { Ticket = t, Marker = m, AccessVersion = 1 }");
    EXPECT_EQ(CloudDevice::JoinRequest({"P", std::nullopt, "H"}).ToString(),
              "JoinRequest { Proof = P, Device = null, Hash = H }");
    EXPECT_EQ(DeviceInfo({"d", "Mac"}).ToString(), "DeviceInfo { Id = d, Name = Mac }");
}

// The service may send a bare array or an object whose devices member, in any letter case, holds
// the array. Members next to it, such as total, are ignored.
TEST(CloudDeviceRecords, DeviceListInEitherShape) {
    const std::vector<DeviceInfo> two{{"a", "Mac"}, {"b", "PC"}};
    EXPECT_TRUE(ReadDeviceList("[]").empty());
    EXPECT_EQ(ReadDeviceList(R"([{"id":"a","name":"Mac"},{"ID":"b","Name":"PC","x":1}])"), two);
    EXPECT_EQ(ReadDeviceList(R"({"devices":[{"id":"a","name":"Mac"},{"id":"b","name":"PC"}],"total":2})"), two);
    EXPECT_TRUE(ReadDeviceList(R"({"Devices":[]})").empty());
    // An object without a devices array is an error and not an empty list, so an unexpected answer
    // cannot pass for an account with no devices. A single device outside an array is refused as
    // well.
    for (const char* other : {"null", R"("a")", "5", R"({})", R"({"devices":null})", R"({"devices":{"id":"a"}})",
                              R"({"items":[]})"})
        EXPECT_THROW(ReadDeviceList(other), InvalidDataException) << other;
    // The outer shape is right here but an entry is not an object; this and broken JSON raise
    // JsonException, apart from the shape failures above.
    EXPECT_THROW(ReadDeviceList("[1]"), JsonException);
    EXPECT_THROW(ReadDeviceList("[{"), JsonException);
}

}  // namespace
}  // namespace tarnwick
