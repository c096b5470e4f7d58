#pragma once
// Helpers of the file object tests: a registered device of the fake, listed entries sealed by hand, the
// requests of a step, and the independent reader of the fake's object store (tools/open_objects.py).
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeSyncService.h"
#include "base/DataStream.h"
#include "base/Encoding.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/CloudObjects.h"

namespace tarnwick::cloud_test {

inline const FakeSyncService& ObjectFake() { return SharedFake(); }

inline DeviceIdentity RegisteredDevice() {
    return CloudDevice(CloudServer::Local, std::nullopt, ObjectFake().Port()).Register("Famille", "Mac");
}

inline Guid NewId() { return *Guid::Parse(NewGuidHex()); }

// A listed entry whose header is sealed under its version's content key, as a service would keep it.
inline nlohmann::json Entry(const CloudDevice& client, const Guid& id, std::int64_t version, std::int64_t sequence,
                            std::int64_t length, const std::string& headerJson, bool deleted = false,
                            Guid operation = NewId()) {
    const AesGcmCipher cipher = client.FileCipher(id, operation, version, length, deleted);
    Bytes plain = ToBytes(headerJson);
    Bytes sealed(plain.size() + AesGcmCipher::kOverhead);
    CloudDevice::TransformPart(cipher, -1, plain, sealed, true);
    return CloudDevice::RemoteItem{id, operation, version, sequence, length, sealed, deleted}.ToJson();
}

inline std::string Header(const std::string& name, const std::string& digest = std::string(64, 'A')) {
    return CloudDevice::ObjectHeaderJson::Write({name, digest});
}

// The requests seen since the last reset, as "METHOD path" lines.
inline std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& r : ObjectFake().Requests())
        out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
}

inline std::size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

inline std::string PathId(const Guid& id) { return HexLower(id.Bytes); }

// Every version the fake holds for the identity's space, opened by the independent reader.
inline nlohmann::json OpenedObjects(const DeviceIdentity& identity) {
    TempDirectory dir("Tarnwick-objects-");
    const std::string body = ObjectFake().Objects().dump();
    WriteAllText(dir.path() / "dump.json", body);
    int rc = 0;
    const std::string out =
        RunPython("open_objects.py", {HexLower(identity.Key.span()), identity.Space, (dir.path() / "dump.json").string()}, &rc);
    if (rc != 0) throw std::runtime_error("open_objects.py: " + out);
    return nlohmann::json::parse(out);
}

// Random content of a length.
inline MemoryStream Content(std::size_t length) { return MemoryStream(RandomBytes(length)); }

}  // namespace tarnwick::cloud_test
