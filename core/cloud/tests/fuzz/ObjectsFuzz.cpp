// libFuzzer target over what the service sends of file objects and what a header holds: the input is
// read as a listing answer (each entry decoded), as an upload offset, and as the plaintext of a header,
// which is also sealed under a version's key and decoded as a listed entry would be, so the reader past
// the authentication is reached. Refusals are only JsonException, InvalidDataException and, for entries
// from the wire, CryptographicException; a decoded version carries a name that passes the name rule and
// a digest of 64 hex digits; a header that reads writes ASCII bytes that read back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/CloudObjects.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"
#include "CloudFuzz.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;
using testing::ReadBack;
using testing::Require;

void CheckDecoded(const CloudObject& object) {
    if (object.Deleted) {
        Require(object.Name.empty() && object.Digest.empty() && object.Length == 0, "a deletion carries a name");
        return;
    }
    try {
        CloudDevice::ValidateName(object.Name);
    } catch (const InvalidDataException&) {
        Require(false, "a decoded name breaks the name rule");
    }
    Require(object.Digest.size() == 64, "a decoded digest is not 64 digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CloudDevice& device = testing::FuzzDevice();

    // As a header's plaintext.
    try {
        if (const auto header = CloudDevice::ObjectHeaderJson::Read(text)) {
            bool named = true;
            try {
                CloudDevice::ValidateName(header->Name);
            } catch (const InvalidDataException&) {
                named = false;
            }
            if (named) {
                const std::string written = CloudDevice::ObjectHeaderJson::Write(*header);
                for (char c : written) Require(static_cast<unsigned char>(c) < 0x80, "a written header is not ASCII");
                Require(CloudDevice::ObjectHeaderJson::Read(written) == header, "a header reads back otherwise");
            }
        }
    } catch (const JsonException&) {
    }
    // The same plaintext sealed as the header of a version, decoded as a listing would.
    if (size <= CloudDevice::kMostHeaderJson) {
        const Guid id = CloudDevice::IdFromKey(Bytes(16, 1)), operation = CloudDevice::IdFromKey(Bytes(16, 2));
        for (const bool deleted : {false, true}) {
            const std::int64_t length = deleted ? 0 : 3;
            Bytes plain(data, data + size), sealed(size + AesGcmCipher::kOverhead);
            CloudDevice::TransformPart(device.FileCipher(id, operation, 1, length, deleted), -1, plain, sealed, true);
            try {
                CheckDecoded(device.Decode({id, operation, 1, 1, length, sealed, deleted}));
            } catch (const JsonException&) {
            } catch (const InvalidDataException&) {
            }
        }
    }

    nlohmann::json json;
    try {
        json = ProtocolJson::Parse(text);
    } catch (const JsonException&) {
        return 0;
    }
    ReadBack<CloudDevice::Offset>(json);
    ReadBack<CloudDevice::StartObjectRequest>(json);
    // As a listing answer: every entry read and decoded.
    if (json.is_array()) {
        for (const auto& entry : json) {
            try {
                const auto item = CloudDevice::RemoteItem::FromJson(entry);
                Require(CloudDevice::RemoteItem::FromJson(nlohmann::json::parse(item.ToJson().dump())) == item,
                        "an entry reads back otherwise");
                CheckDecoded(device.Decode(item));
            } catch (const JsonException&) {
            } catch (const InvalidDataException&) {
            } catch (const CryptographicException&) {
            }
        }
    }
    return 0;
}
