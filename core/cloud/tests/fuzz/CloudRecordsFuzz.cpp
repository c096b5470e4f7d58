// libFuzzer target over the JSON answers of registration, verification, pairing and the device list,
// read as every record and as the device list. They are refused only with JsonException or
// InvalidDataException; a record that reads writes JSON that reads back equal. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/CloudDevice.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"
#include "support/FuzzChecks.h"

namespace {

template <class Record>
void ReadBack(const nlohmann::json& json) {
    using tarnwick::testing::Require;
    try {
        const Record record = Record::FromJson(json);
        Require(Record::FromJson(nlohmann::json::parse(record.ToJson().dump())) == record,
                "a record reads back otherwise");
        Require(!record.ToString().empty(), "a record has no text form");
    } catch (const tarnwick::JsonException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        ReadDeviceList(input);
    } catch (const InvalidDataException&) {
    } catch (const JsonException&) {
    }
    nlohmann::json json;
    try {
        json = ProtocolJson::Parse(input);
    } catch (const JsonException&) {
        return 0;
    }
    ReadBack<CloudDevice::RegistrationRequest>(json);
    ReadBack<CloudDevice::Created>(json);
    ReadBack<CloudDevice::StartVerificationRequest>(json);
    ReadBack<CloudDevice::VerifyCodeRequest>(json);
    ReadBack<CloudDevice::FinishVerificationRequest>(json);
    ReadBack<CloudDevice::InviteRequest>(json);
    ReadBack<CloudDevice::ReadyRequest>(json);
    ReadBack<CloudDevice::JoinRequest>(json);
    ReadBack<MailChallenge>(json);
    ReadBack<VerifiedMail>(json);
    ReadBack<DeviceInfo>(json);
    return 0;
}
