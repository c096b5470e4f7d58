// CloudDevice: moving the content of file objects, sealed part by part, between a stream and the service.
//
// Upload reads the source twice: once to hash it (the header needs the whole-file digest before the
// first part goes out, and the operation id follows from the header) and once to send it, checking each
// part against its digest of the first pass, so that a file changed in between can never become a
// version whose digest is wrong. Download writes each part as soon as it is authenticated, but the
// whole-file digest is known only at the end: a failure empties a seekable output, so no unverified
// plaintext is left there.
//
// Each call holds two buffers (a plaintext part and its sealed form, reused for every part) and, for an
// upload, 32 bytes of digest per part; nothing else grows with the file. The transport takes a body as
// text, so each part sent is copied once more into its request and freed with it.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>

#include "base/Crypto.h"
#include "base/DeadlineThread.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Sha256Hasher.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudObjects.h"
#include "cloud/CombinedStop.h"
#include "cloud/ObjectWire.h"
#include "cloud/ProtocolJson.h"
#include "signin/CurlSupport.h"

namespace tarnwick {
namespace {

using object_wire::PathId;

constexpr std::chrono::seconds kPartBodyLimit{60};
constexpr std::string_view kSourceChanged = "Source modifiée pendant le transfert.";
constexpr std::int64_t kPartSize = CloudDevice::kObjectPartSize;

// The two buffers of one call; the plaintext is wiped on every exit.
struct PartBuffers {
    Bytes plain, sealed;
    explicit PartBuffers(std::int64_t part)
        : plain(static_cast<std::size_t>(part)), sealed(static_cast<std::size_t>(part) + AesGcmCipher::kOverhead) {}
    PartBuffers(const PartBuffers&) = delete;
    ~PartBuffers() { Wipe(plain); }
    std::span<std::uint8_t> Plain(std::size_t n) { return {plain.data(), n}; }
    std::span<std::uint8_t> Sealed(std::size_t n) { return {sealed.data(), n + AesGcmCipher::kOverhead}; }
};

std::int64_t PartsOf(std::int64_t length) { return (length + kPartSize - 1) / kPartSize; }

std::size_t PartLength(std::int64_t length, std::int64_t part) {
    return static_cast<std::size_t>(std::min(length - part * kPartSize, kPartSize));
}

void Report(const CloudDevice::ObjectProgress& progress, std::int64_t done) {
    if (progress) progress(done);
}

void ReadPart(DataStream& source, std::span<std::uint8_t> part, const std::stop_token& stop) {
    ThrowIfCancelled(stop);
    if (source.ReadFull(part) != part.size()) throw EndOfStreamException();
}

std::optional<std::uint64_t> DecimalLength(std::string_view text) {
    text = curl::Trim(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// GET one sealed part into `sealed`, which must come back whole: the declared length must be exactly
// the part's, and its body is read within the part's time limit (joined to the caller's token).
void FetchPart(CloudDevice& client, const Guid& operation, std::int64_t part, std::span<std::uint8_t> sealed,
               const std::stop_token& stop) {
    client.PaceBlocks();
    CombinedStop limit(stop, {});
    DeadlineThread::Registration deadline;
    bool badLength = false;
    std::size_t filled = 0;
    const auto onHeaders = [&](int status, const HttpHeaders& headers) {
        if (status < 200 || status > 299) return false;
        const std::optional<std::string> declared = curl::FindHeader(headers, "Content-Length");
        if (!declared || DecimalLength(*declared) != std::optional<std::uint64_t>(sealed.size())) {
            badLength = true;
            return false;
        }
        deadline = DeadlineThread::Shared().After(kPartBodyLimit, limit.Source());
        return true;
    };
    const auto onBody = [&](std::string_view chunk) {
        if (chunk.size() > sealed.size() - filled) {
            badLength = true;
            return false;
        }
        std::memcpy(sealed.data() + filled, chunk.data(), chunk.size());
        filled += chunk.size();
        return true;
    };
    const HttpAnswer answer = client.Stream("GET", "objects/" + PathId(operation) + "/" + std::to_string(part),
                                            onHeaders, onBody, limit.Token());
    deadline.Cancel();
    if (!answer.Success()) throw CloudHttpException(answer.Status);
    if (badLength || filled != sealed.size()) throw InvalidDataException();
}

// A version whose content can be fetched: not a deletion marker, not over the largest length.
const CloudObject& Fetchable(const CloudObject& object) {
    if (object.Deleted || static_cast<std::uint64_t>(object.Length) > static_cast<std::uint64_t>(CloudDevice::kLargestObject))
        throw ArgumentException();
    return object;
}

}  // namespace

Guid CloudDevice::UploadObject(std::string_view name, DataStream& source, std::optional<Guid> id,
                               std::int64_t expected, const ObjectProgress& progress, std::stop_token stop) {
    ValidateName(name);
    if (!source.CanSeek() || !source.CanRead()) throw ArgumentException("source");
    const std::int64_t length = source.Length();
    if (length < 0 || length > kLargestObject || expected < 0 || (id && id->IsZero()) || (expected > 0 && !id))
        throw ArgumentException("source");

    // First pass: the whole-file digest and each part's.
    const std::int64_t parts = PartsOf(length);
    PartBuffers buffers(std::min(length, kPartSize));
    std::vector<Sha256Digest> digests;
    digests.reserve(static_cast<std::size_t>(parts));
    Sha256Hasher whole;
    source.Seek(0);
    for (std::int64_t i = 0; i < parts; ++i) {
        const auto part = buffers.Plain(PartLength(length, i));
        ReadPart(source, part, stop);
        whole.Update(part);
        digests.push_back(Sha256(part));
    }

    const std::string digest = HexUpper(whole.Final());
    const std::string json = ObjectHeaderJson::Write({std::string(name), digest});
    if (json.size() > kMostHeaderJson) throw InvalidDataException();
    Bytes plainHeader = ToBytes(json);
    const std::string headerDigest = HexUpper(Sha256(plainHeader));
    const Guid object = id ? *id : ImportId(headerDigest);
    const Guid operation = WriteId(object, expected, length, headerDigest);
    if (expected == std::numeric_limits<std::int64_t>::max()) throw OverflowException();
    const AesGcmCipher cipher = FileCipher(object, operation, expected + 1, length, false);
    Bytes header(plainHeader.size() + AesGcmCipher::kOverhead);
    TransformPart(cipher, -1, plainHeader, header, true);

    PaceBlocks();
    const HttpAnswer started =
        Send("POST", "objects/start",
             ProtocolJson::Write(StartObjectRequest{object, operation, expected, length, header}.ToJson()), kJsonType,
             stop);
    if (!id && (started.Status == 409 || started.Status == 412)) {
        // The import's id is taken: the same file under the same name (from any device of the vault), a
        // trashed one to write over, or another file whose header happens to give the same id.
        std::optional<CloudObject> last;
        ObjectListing versions = Objects(0, object, false, stop);
        while (std::optional<CloudObject> version = versions.Next()) last = std::move(version);
        if (last && last->Deleted) return UploadObject(name, source, object, last->Version, progress, stop);
        if (last && last->Name == name && last->Digest == digest) {
            Report(progress, length);
            return object;
        }
        throw CloudHttpException(started.Status);
    }
    if (!started.Success()) throw CloudHttpException(started.Status);
    const nlohmann::json answer = ProtocolJson::Parse(started.Body);
    if (answer.is_null()) throw InvalidDataException();
    const Offset offset = Offset::FromJson(answer);
    if (offset.Next < 0 || offset.Next > parts) throw InvalidDataException();
    if (offset.Committed) {
        Report(progress, length);
        return object;
    }

    const auto drop = [&] {
        // The changed source is the failure to report; a failed drop only leaves an unfinished write,
        // which the service holds without listing it.
        try {
            RemoveObjectVersion(operation, true, stop);
        } catch (const Exception&) {
        }
    };
    const std::int64_t resume = std::min(std::int64_t{offset.Next} * kPartSize, length);
    source.Seek(resume);
    Report(progress, resume);
    const std::string partPath = "objects/" + PathId(operation) + "/";
    for (std::int64_t i = offset.Next; i < parts; ++i) {
        const std::size_t n = PartLength(length, i);
        const auto part = buffers.Plain(n);
        ReadPart(source, part, stop);
        if (Sha256(part) != digests[static_cast<std::size_t>(i)]) {
            drop();
            throw IOException(std::string(kSourceChanged));
        }
        const auto sealed = buffers.Sealed(n);
        TransformPart(cipher, static_cast<std::int32_t>(i), part, sealed, true);
        PaceBlocks();
        SendChecked("PUT", partPath + std::to_string(i), std::string(sealed.begin(), sealed.end()), {}, stop);
        Report(progress, i * kPartSize + static_cast<std::int64_t>(n));
    }
    if (source.Length() != length) {
        drop();
        throw IOException(std::string(kSourceChanged));
    }
    PaceBlocks();
    SendChecked("POST", "objects/commit",
                ProtocolJson::Write(CommitObjectRequest{object, operation, expected}.ToJson()), kJsonType, stop);
    return object;
}

void CloudDevice::DownloadObject(const CloudObject& object, DataStream& output, DataStream* cache,
                                 const ObjectProgress& progress, std::stop_token stop) {
    if (!output.CanSeek() || !output.CanWrite() || &output == cache ||
        (cache && (!cache->CanSeek() || !cache->CanRead() || !cache->CanWrite())))
        throw ArgumentException();
    if (output.Length() != 0 || output.Position() != 0) throw ArgumentException();
    WriteVerifiedObject(object, output, cache, progress, std::move(stop));
}

CloudDevice::ObjectReader::ObjectReader(CloudDevice& client, const CloudObject& object, DataStream* cache,
                                        std::stop_token stop)
    : client_(&client), object_(object), cache_(cache), stop_(std::move(stop)),
      cipher_(client.FileCipher(Fetchable(object).Id, object.Operation, object.Version, object.Length, false)),
      plain_(static_cast<std::size_t>(std::min(object.Length, kPartSize))),
      sealed_(plain_.size() + AesGcmCipher::kOverhead) {}

CloudDevice::ObjectReader::~ObjectReader() { Wipe(plain_); }

std::span<const std::uint8_t> CloudDevice::ObjectReader::Next() {
    if (part_ * kPartSize >= object_.Length) {
        if (!proved_) {
            if (HexUpper(whole_.Final()) != object_.Digest) throw InvalidDataException();
            proved_ = true;
        }
        return {};
    }
    ThrowIfCancelled(stop_);
    const std::int64_t i = part_;
    const std::size_t n = PartLength(object_.Length, i);
    const std::int64_t slot = i * kCacheSlot;
    const std::span<std::uint8_t> plain(plain_.data(), n);
    const std::span<std::uint8_t> sealed(sealed_.data(), n + AesGcmCipher::kOverhead);
    const auto number = static_cast<std::int32_t>(i);
    bool cached = false;
    if (cache_ && cache_->Length() >= slot + static_cast<std::int64_t>(sealed.size())) {
        cache_->Seek(slot);
        if (cache_->ReadFull(sealed) != sealed.size()) throw EndOfStreamException();
        try {
            TransformPart(cipher_, number, plain, sealed, false);
            cached = true;
        } catch (const CryptographicException&) {
            // A damaged slot and everything after it are fetched again.
            cache_->SetLength(slot);
        }
    }
    if (!cached) {
        FetchPart(*client_, object_.Operation, i, sealed, stop_);
        TransformPart(cipher_, number, plain, sealed, false);
        if (cache_) {
            cache_->Seek(slot);
            cache_->Write(sealed);
        }
    }
    whole_.Update(plain);
    ++part_;
    done_ = i * kPartSize + static_cast<std::int64_t>(n);
    return plain;
}

void CloudDevice::WriteVerifiedObject(const CloudObject& object, DataStream& output, DataStream* cache,
                                      const ObjectProgress& progress, std::stop_token stop) {
    Fetchable(object);
    try {
        ObjectReader reader(*this, object, cache, stop);
        for (std::span<const std::uint8_t> part = reader.Next(); !part.empty(); part = reader.Next()) {
            output.Write(part);
            Report(progress, reader.Done());
        }
        output.Flush();
        ThrowIfCancelled(stop);
    } catch (...) {
        if (output.CanSeek()) {
            try {
                output.SetLength(0);
                output.Seek(0);
            } catch (const Exception&) {
            }
        }
        throw;
    }
}

}  // namespace tarnwick
