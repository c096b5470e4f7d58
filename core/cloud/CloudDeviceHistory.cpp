// CloudDevice: the past versions of one organizer record, listed and opened.
#include <algorithm>

#include "base/Errors.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

// A buffer of record plaintext, wiped on every exit.
struct WipedBytes {
    Bytes bytes;
    ~WipedBytes() { Wipe(bytes); }
};

}  // namespace

std::vector<OrganizerVersion> CloudDevice::ReadVersions(const nlohmann::json& body, std::int64_t revision,
                                                        std::int64_t before) {
    if (body.is_null()) throw InvalidDataException();
    if (!body.is_array()) throw JsonException();
    if (body.size() > kMostVersions) throw InvalidDataException();
    std::vector<OrganizerVersion> versions;
    versions.reserve(body.size());
    std::int64_t bound = before;
    for (const nlohmann::json& item : body) {
        if (item.is_null()) throw InvalidDataException();
        OrganizerVersion version = OrganizerVersion::FromJson(item);
        version.Validate(std::min(revision, bound));
        bound = version.Revision();
        versions.push_back(std::move(version));
    }
    return versions;
}

std::vector<OrganizerVersion> CloudDevice::Versions(std::string_view key, std::int64_t revision, std::int64_t before,
                                                    std::stop_token stop) {
    const std::string path = "organizer/" + RecordId(key) + "/history?revision=" + std::to_string(revision) +
                             "&before=" + std::to_string(before);
    const HttpAnswer answer = SendChecked("GET", path, {}, {}, std::move(stop));
    return ReadVersions(ProtocolJson::Parse(answer.Body), revision, before);
}

std::string CloudDevice::HistoricalValue(std::string_view key, std::int64_t revision, const OrganizerVersion& version,
                                         std::stop_token stop) {
    version.Validate(revision);
    const std::string id = RecordId(key);
    const AesGcmCipher cipher = RecordCipher(id, version.Tag(), version.Parts());
    WipedBytes buffer;
    const std::string prefix = "organizer/" + id + "/history/" + std::to_string(version.Revision()) + "/";
    const std::string query = "?revision=" + std::to_string(revision);
    for (std::int32_t part = 0; part < version.Parts(); ++part) {
        PaceBlocks();
        HttpAnswer answer = SendChecked("GET", prefix + std::to_string(part) + query, {}, {}, stop);
        const std::size_t length = answer.Body.size();
        if (length < AesGcmCipher::kOverhead + 1 || length > kRecordChunk + AesGcmCipher::kOverhead) {
            Wipe(answer.Body);
            throw InvalidDataException();
        }
        const std::size_t start = buffer.bytes.size();
        buffer.bytes.resize(start + length - AesGcmCipher::kOverhead);
        std::span<std::uint8_t> sealed(reinterpret_cast<std::uint8_t*>(answer.Body.data()), length);
        TransformPart(cipher, part, std::span<std::uint8_t>(buffer.bytes.data() + start, length - AesGcmCipher::kOverhead),
                      sealed, false);
    }
    Entry entry = Expand(id, version.Tag(), buffer.bytes);
    const bool same = entry.Key == key;
    Wipe(entry.Key);
    if (!same) {
        Wipe(entry.Value);
        throw InvalidDataException();
    }
    return std::move(entry.Value);
}

}  // namespace tarnwick
