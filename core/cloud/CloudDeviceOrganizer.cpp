// CloudDevice: calendar and contact records kept one by one on the service.
#include <brotli/encode.h>

#include <array>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "cloud/BrotliInflate.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudLabels.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

constexpr std::array<std::string_view, 6> kOrganizerPrefixes = {
    R"(["contact",)", R"(["contactLink",)", R"(["favorite",)", R"(["trash",)", R"(["calendar",)", R"(["event",)"};
constexpr std::string_view kContactLinkPrefix = R"(["contactLink",)";
constexpr std::size_t kLengthPrefix = 4;
constexpr int kBrotliQuality = 4;
constexpr int kBrotliWindow = 20;

// A buffer of record plaintext, wiped on every exit.
struct WipedBytes {
    Bytes bytes;
    ~WipedBytes() { Wipe(bytes); }
};

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool UpperHex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::uint32_t LengthPrefix(std::span<const std::uint8_t> bytes) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < kLengthPrefix; ++i) n |= std::uint32_t{bytes[i]} << (8 * i);
    return n;
}

std::size_t PartsOf(std::size_t plaintext) {
    return (plaintext + CloudDevice::kRecordChunk - 1) / CloudDevice::kRecordChunk;
}

// The whole uncompressed size of a record plaintext: key, NUL and value.
std::size_t Uncompressed(const CloudDevice::Entry& entry) { return entry.Key.size() + 1 + entry.Value.size(); }

}  // namespace

// ---- Predicates

bool CloudDevice::OrganizerKey(std::string_view key) {
    for (std::string_view prefix : kOrganizerPrefixes)
        if (key.starts_with(prefix)) return true;
    return false;
}

bool CloudDevice::IsContactLink(std::string_view key) { return key.starts_with(kContactLinkPrefix); }

bool CloudDevice::HasOrganizer(const CloudSettings* settings) {
    if (!settings || !settings->Records) return false;
    for (const auto& [key, value] : *settings->Records)
        if (OrganizerKey(key)) return true;
    return false;
}

TextMap CloudDevice::OtherRecords(const TextMap& records) {
    TextMap others;
    for (const auto& [key, value] : records)
        if (!OrganizerKey(key)) others.emplace_hint(others.end(), key, value);
    return others;
}

// ---- Keyed derivations and the index

std::string CloudDevice::RecordId(std::string_view key) const {
    std::string purpose = std::string(cloud_labels::kRecordId) + std::string(key);
    const SecretBytes id = ObjectKey(purpose);
    Wipe(purpose);
    return HexUpper(id.span());
}

std::string CloudDevice::RecordTag(std::string_view id, std::string_view value) const {
    const SecretBytes key = ObjectKey(std::string(cloud_labels::kRecordTag) + std::string(id));
    Sha256Digest tag = HmacSha256(key.span(), AsBytes(value));
    std::string hex = HexUpper(tag);
    Wipe(tag.data(), tag.size());
    return hex;
}

CloudDevice::OrganizerIndex CloudDevice::IndexOrganizer(const TextMap* records) const {
    OrganizerIndex index;
    if (!records) return index;
    for (const auto& [key, value] : *records) {
        if (!OrganizerKey(key)) continue;
        std::string id = RecordId(key);
        std::string tag = RecordTag(id, value);
        if (!index.emplace(std::move(id), Entry{key, value, std::move(tag)}).second) throw InvalidDataException();
    }
    return index;
}

std::string CloudDevice::Root(const OrganizerIndex& index) {
    std::string material;
    material.reserve(index.size() * 128);
    for (const auto& [id, entry] : index) material.append(id).append(entry.Tag);
    return HexUpper(Sha256(AsBytes(material)));
}

AesGcmCipher CloudDevice::RecordCipher(std::string_view id, std::string_view tag, std::int32_t count) const {
    return AesGcmCipher(ObjectKey(std::string(cloud_labels::kRecordData) + std::string(id) + "/" + std::string(tag) +
                                  "/" + std::to_string(count)));
}

// ---- Record plaintext

Bytes CloudDevice::Compress(const Entry& entry) const {
    WipedBytes plain;
    plain.bytes.reserve(Uncompressed(entry));
    plain.bytes.insert(plain.bytes.end(), entry.Key.begin(), entry.Key.end());
    plain.bytes.push_back(0);
    plain.bytes.insert(plain.bytes.end(), entry.Value.begin(), entry.Value.end());
    if (plain.bytes.size() > kLargestOrganizer) throw InvalidDataException();

    Bytes out(kLengthPrefix + BrotliEncoderMaxCompressedSize(plain.bytes.size()));
    const auto n = static_cast<std::uint32_t>(plain.bytes.size());
    for (std::size_t i = 0; i < kLengthPrefix; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::size_t compressed = out.size() - kLengthPrefix;
    if (BrotliEncoderCompress(kBrotliQuality, kBrotliWindow, BROTLI_MODE_GENERIC, plain.bytes.size(),
                              plain.bytes.data(), &compressed, out.data() + kLengthPrefix) != BROTLI_TRUE) {
        Wipe(out);
        throw InvalidDataException();
    }
    // The bytes past the stream were never written; only the tail is dropped.
    out.resize(kLengthPrefix + compressed);
    return out;
}

CloudDevice::Entry CloudDevice::Expand(std::string_view id, std::string_view tag,
                                       std::span<const std::uint8_t> bytes) const {
    if (bytes.size() < kLengthPrefix) throw InvalidDataException();
    const std::uint32_t n = LengthPrefix(bytes);
    if (n < 1 || n > kLargestOrganizer) throw InvalidDataException();

    WipedBytes plain{Bytes(n)};
    // Bytes after the stream's end belong to nothing.
    if (!cloud_inflate::InflateExactly(bytes.subspan(kLengthPrefix), plain.bytes, true)) throw InvalidDataException();

    const std::string_view text(reinterpret_cast<const char*>(plain.bytes.data()), plain.bytes.size());
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos || nul == 0) throw InvalidDataException();
    Entry entry{std::string(text.substr(0, nul)), std::string(text.substr(nul + 1)), std::string(tag)};
    if (!OrganizerKey(entry.Key) || RecordId(entry.Key) != id || RecordTag(id, entry.Value) != tag) {
        Wipe(entry.Key);
        Wipe(entry.Value);
        throw InvalidDataException();
    }
    return entry;
}

// ---- Changes between two indexes

CloudDevice::OrganizerChanges::OrganizerChanges(const CloudDevice& device, const OrganizerIndex& old,
                                                const OrganizerIndex& current)
    : device_(&device), old_(&old), current_(&current), next_(current.begin()), removed_(old.begin()) {}

CloudDevice::OrganizerChanges::~OrganizerChanges() { Release(); }

void CloudDevice::OrganizerChanges::Release() noexcept {
    Wipe(plaintext_);
    plaintext_.clear();
    cipher_.reset();
    part_ = count_ = 0;
}

std::optional<CloudDevice::RecordPart> CloudDevice::OrganizerChanges::Next() {
    while (!cipher_ && next_ != current_->end()) {
        const auto& [id, entry] = *next_++;
        const auto before = old_->find(id);
        if (before != old_->end() && before->second.Tag == entry.Tag) continue;
        plaintext_ = device_->Compress(entry);
        id_ = id;
        tag_ = entry.Tag;
        count_ = static_cast<std::int32_t>(PartsOf(plaintext_.size()));
        part_ = 0;
        cipher_.emplace(device_->RecordCipher(id_, tag_, count_));
    }
    if (cipher_) {
        const std::size_t start = static_cast<std::size_t>(part_) * kRecordChunk;
        const std::size_t length = std::min(kRecordChunk, plaintext_.size() - start);
        RecordPart part{id_, tag_, part_, count_, Bytes(length + AesGcmCipher::kOverhead)};
        TransformPart(*cipher_, part_, std::span<std::uint8_t>(plaintext_.data() + start, length), *part.Data, true);
        if (++part_ == count_) Release();
        return part;
    }
    while (removed_ != old_->end()) {
        const std::string& id = (removed_++)->first;
        if (!current_->contains(id)) return RecordPart{id, "", 0, 1, Bytes()};
    }
    return std::nullopt;
}

CloudDevice::OrganizerChanges CloudDevice::ChangesBetween(const OrganizerIndex& old,
                                                          const OrganizerIndex& current) const {
    return OrganizerChanges(*this, old, current);
}

// ---- Staging

bool CloudDevice::StageOrganizer(const CloudWrite& write, const VaultState& vault, const OrganizerIndex& index) {
    // Every device reads the whole vault back, so a vault grown past what a read accepts would lock
    // every new device out of it.
    std::uint64_t total = 0;
    for (const auto& [id, entry] : index) total += Uncompressed(entry);
    if (total > kLargestOrganizer) throw InvalidDataException("Coffre trop volumineux.");

    const OrganizerIndex old =
        IndexOrganizer(vault.Detached && vault.Settings && vault.Settings->Records ? &*vault.Settings->Records : nullptr);
    std::vector<RecordPart> batch;
    std::uint32_t size = 0;
    const auto send = [&] {
        PaceBlocks();
        const std::string body = ProtocolJson::Write(OrganizerRequest{write.Operation, write.Base, batch}.ToJson());
        const HttpAnswer answer = Send("POST", "organizer", body, kJsonType);
        if (answer.Status == 412) return false;
        if (!answer.Success()) throw CloudHttpException(answer.Status);
        batch.clear();
        size = 0;
        return true;
    };
    OrganizerChanges changes = ChangesBetween(old, index);
    while (std::optional<RecordPart> part = changes.Next()) {
        const auto length = static_cast<std::uint32_t>(part->Data->size());
        if (batch.size() == kMostPageParts || std::size_t{size} + length > kMostBatchBytes)
            if (!send()) return false;
        batch.push_back(std::move(*part));
        size += length;
    }
    if (!batch.empty() && !send()) return false;
    if (vault.Detached) return true;
    FetchOrganizer(write.Base, 0, Root(index), nullptr, write.Operation);
    return true;
}

// ---- Fetching

CloudDevice::OrganizerIndex CloudDevice::FetchOrganizer(std::int64_t revision, std::int64_t since,
                                                        std::string_view root, const TextMap* known,
                                                        std::optional<std::string_view> pending) {
    std::string operation;
    if (pending) {
        const std::optional<Guid> guid = Guid::Parse(*pending);
        if (!guid) throw ArgumentException();
        operation = HexLower(guid->Bytes);
    }
    OrganizerIndex index = IndexOrganizer(known);
    std::optional<std::string> id, tag;
    std::int32_t p = -1, c = 0;
    WipedBytes buffer;
    std::uint64_t total = 0;

    for (;;) {
        PaceBlocks();
        std::string path = "organizer?revision=" + std::to_string(revision) + "&since=" + std::to_string(since) +
                           "&part=" + std::to_string(p);
        if (id) path += "&last=" + *id;
        if (pending) path += "&pending=" + operation;
        const HttpAnswer answer = Send("GET", path);
        if (answer.Status == 412) throw IOException();
        if (!answer.Success()) throw CloudHttpException(answer.Status);
        const nlohmann::json json = ProtocolJson::Parse(answer.Body);
        if (json.is_null()) throw InvalidDataException();
        RecordPage page = RecordPage::FromJson(json);
        if (!page.Page || page.Page->size() > kMostPageParts || (page.More && page.Page->empty()))
            throw InvalidDataException();

        for (RecordPart& part : *page.Page) {
            if (!UpperHex64(part.Id) || part.Count < 1 || part.Count > kMostRecordParts || part.Index < 0 ||
                part.Index >= part.Count || !part.Data)
                throw InvalidDataException();
            if (part.Id != id) {
                if (p + 1 != c || (id && !(*id < part.Id))) throw InvalidDataException();
                id = part.Id;
                tag = part.Tag;
                p = -1;
                c = part.Count;
                Wipe(buffer.bytes);
                buffer.bytes.clear();
            }
            ++p;
            if (part.Index != p || part.Tag != *tag || part.Count != c) throw InvalidDataException();
            if (tag->empty()) {
                if (part.Count != 1 || !part.Data->empty()) throw InvalidDataException();
                index.erase(*id);
                continue;
            }
            const std::size_t length = part.Data->size();
            if (!UpperHex64(*tag) || length < AesGcmCipher::kOverhead + 1 || length > kRecordChunk + AesGcmCipher::kOverhead)
                throw InvalidDataException();
            const AesGcmCipher cipher = RecordCipher(*id, *tag, c);
            const std::size_t start = buffer.bytes.size();
            buffer.bytes.resize(start + length - AesGcmCipher::kOverhead);
            TransformPart(cipher, p, std::span<std::uint8_t>(buffer.bytes.data() + start, length - AesGcmCipher::kOverhead),
                          *part.Data, false);
            if (p + 1 == c) {
                if (buffer.bytes.size() < kLengthPrefix) throw InvalidDataException();
                total += LengthPrefix(buffer.bytes);
                if (total > kLargestOrganizer) throw InvalidDataException();
                Entry entry = Expand(*id, *tag, buffer.bytes);
                index.insert_or_assign(*id, std::move(entry));
            }
        }
        if (page.More) continue;
        if (p + 1 != c || Root(index) != root) throw InvalidDataException("Inventaire Cloud incomplet.");
        return index;
    }
}

}  // namespace tarnwick
