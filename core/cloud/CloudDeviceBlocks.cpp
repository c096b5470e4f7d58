// CloudDevice: large settings payloads moved in paced blocks of 512 KiB, the download resumed from the
// block cache.
#include <algorithm>
#include <cstring>
#include <limits>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/ProtocolJson.h"

namespace tarnwick {
namespace {

bool BlockPayload(std::size_t length) {
    return length > CloudDevice::kInlineLimit && length <= CloudDevice::kLargestPayload;
}

std::size_t BlockCount(std::size_t length) { return (length + CloudDevice::kBlockSize - 1) / CloudDevice::kBlockSize; }

bool Hex32(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

bool CloudDevice::UploadBlocks(const CloudWrite& write, std::optional<std::int32_t> accounts,
                               std::optional<std::string> root) {
    const std::span<const std::uint8_t> payload = write.Payload;
    if (!BlockPayload(payload.size())) throw InvalidDataException();
    const std::optional<Guid> operation = Guid::Parse(write.Operation);
    if (!operation) throw ArgumentException();

    if (!accounts) {
        if (write.Base == std::numeric_limits<std::int64_t>::max()) throw OverflowException();
        // A journalled write does not say which key sealed it: a detached vault's base is under the
        // profile key.
        CloudSettings opened;
        try {
            opened = CloudClient::Unseal(payload, write.Base + 1, ProfileKey(false).span());
        } catch (const CryptographicException&) {
            opened = CloudClient::Unseal(payload, write.Base + 1, ProfileKey(true).span());
        }
        accounts = static_cast<std::int32_t>(opened.Accounts ? opened.Accounts->size() : 0);
        root = opened.OrganizerRoot;
    }

    const BlockRequest request{root, accounts, write.Operation, write.Base, static_cast<std::int32_t>(payload.size()),
                               [&] {
                                   const Sha256Digest digest = Sha256(payload);
                                   return Bytes(digest.begin(), digest.end());
                               }()};
    const std::string body = ProtocolJson::Write(request.ToJson());

    PaceBlocks();
    const HttpAnswer start = Send("POST", "settings/blocks", body, kJsonType);
    if (start.Status == 412) return false;
    if (!start.Success()) throw CloudHttpException(start.Status);
    const nlohmann::json json = ProtocolJson::Parse(start.Body);
    if (json.is_null()) throw InvalidDataException();
    const Position position = Position::FromJson(json);
    const std::size_t count = BlockCount(payload.size());
    if (!position.Next || *position.Next < 0 || static_cast<std::size_t>(*position.Next) > count)
        throw InvalidDataException();

    const std::string prefix = "settings/blocks/" + HexLower(operation->Bytes) + "/";
    for (std::size_t n = static_cast<std::size_t>(*position.Next); n < count; ++n) {
        const std::size_t offset = n * kBlockSize;
        const std::size_t size = std::min(kBlockSize, payload.size() - offset);
        std::string block = R"({"data":")" + Base64Encode(payload.subspan(offset, size)) + R"("})";
        PaceBlocks();
        const HttpAnswer answer = Send("PUT", prefix + std::to_string(n), std::move(block), kJsonType);
        if (answer.Status == 412) return false;
        if (!answer.Success()) throw CloudHttpException(answer.Status);
    }

    PaceBlocks();
    const HttpAnswer commit = Send("POST", "settings/blocks/commit", body, kJsonType);
    if (commit.Status == 412) return false;
    if (!commit.Success()) throw CloudHttpException(commit.Status);
    return true;
}

Bytes CloudDevice::Download(const Manifest& manifest, const BlockCache* cache) {
    if (manifest.Length < 0 || !BlockPayload(static_cast<std::size_t>(manifest.Length)) || !manifest.Digest ||
        manifest.Digest->size() != 32 || !Hex32(manifest.Id))
        throw InvalidDataException();
    const auto length = static_cast<std::size_t>(manifest.Length);
    Bytes buffer(length);
    std::size_t next = cache ? static_cast<std::size_t>(cache->Restore(manifest.Id, buffer, kBlockSize)) : 0;

    const std::string prefix = "settings/blocks/" + manifest.Id + "/";
    while (next * kBlockSize < length) {
        PaceBlocks();
        const HttpAnswer answer = Send("GET", prefix + std::to_string(next));
        if (answer.Status == 404) {
            // The service no longer keeps that payload: what the cache holds of it is of no use.
            if (cache) cache->Clear();
            throw IOException();
        }
        if (!answer.Success()) throw CloudHttpException(answer.Status);
        const std::size_t offset = next * kBlockSize;
        if (answer.Body.size() != std::min(kBlockSize, length - offset)) throw InvalidDataException();
        std::memcpy(buffer.data() + offset, answer.Body.data(), answer.Body.size());
        if (cache)
            cache->Append(manifest.Id, static_cast<std::int32_t>(next),
                          std::span<const std::uint8_t>(buffer.data() + offset, answer.Body.size()));
        ++next;
    }

    const Sha256Digest digest = Sha256(buffer);
    if (!FixedTimeEquals(digest, *manifest.Digest)) {
        if (cache) cache->Clear();
        throw InvalidDataException("Transfert Cloud incomplet.");
    }
    return buffer;
}

}  // namespace tarnwick
