#pragma once
// What the fuzz targets of the sync client share: the rule of wire records (refused only with
// JsonException or InvalidDataException; one that reads writes JSON that reads back equal) and a client
// with a fixed identity for the keyed readers.
#include <nlohmann/json.hpp>

#include "base/Errors.h"
#include "cloud/CloudDevice.h"
#include "cloud/VaultJsonReader.h"
#include "support/FuzzChecks.h"

namespace tarnwick::testing {

template <class Record>
void ReadBack(const nlohmann::json& json) {
    try {
        const Record record = Record::FromJson(json);
        Require(Record::FromJson(nlohmann::json::parse(record.ToJson().dump())) == record,
                "a record reads back otherwise");
    } catch (const JsonException&) {
    } catch (const InvalidDataException&) {
    }
}

inline const CloudDevice& FuzzDevice() {
    static const CloudDevice device(CloudServer::Local,
                                    DeviceIdentity{"space", "device", "", SecretBytes(Bytes(32, 7)),
                                                   SecretBytes(Bytes(32, 9)), CloudServer::Local},
                                    1);
    return device;
}

}  // namespace tarnwick::testing
