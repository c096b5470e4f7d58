// CloudDevice: the model of the file objects, their header, listing, trash and version removal.
#include "cloud/CloudObjects.h"

#include <unicode/uchar.h>

#include <limits>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudLabels.h"
#include "cloud/CombinedStop.h"
#include "cloud/ObjectWire.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

using object_wire::PathId;

// Counted in UTF-16 units, so a character outside the basic plane costs two: 128 emoji make 256
// units and are refused.
constexpr std::size_t kMostNameUnits = 255;

// A member without text gives Guid{} instead of failing; refusing it is left to the user of the
// record, as Decode does for a zero Id or Operation.
Guid GuidMember(const ProtocolFields& f, std::string_view name) {
    const std::optional<std::string> text = f.OptText(name);
    if (!text) return Guid{};
    const std::optional<Guid> guid = Guid::Parse(*text);
    if (!guid) throw JsonException();
    return *guid;
}

std::string Base64(const Bytes& bytes) { return Base64Encode(bytes); }

// Judges the form only. Whether the digest fits the content is proved by ObjectReader once the
// last part has been read.
bool Hex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A JSON string of the header: the escapes every device writes alike.
void AppendString(std::string& out, std::string_view utf8) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto escape = [&](char16_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
    };
    out += '"';
    for (char16_t unit : ToUtf16(utf8)) {
        switch (unit) {
            case '"': case '&': case '\'': case '+': case '<': case '>': case '`': escape(unit); continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        // Catches the control characters without a short escape, DEL and all units above it. What
        // remains is 0x20 to 0x7E, so the cast to char loses nothing.
        if (unit < 0x20 || unit >= 0x7F) escape(unit);
        else out += static_cast<char>(unit);
    }
    out += '"';
}

}  // namespace

// ---- Wire records

nlohmann::json cloud_device::RemoteItem::ToJson() const {
    // nlohmann::json turns a list of pairs that each start with a string into an object. A missing
    // header is written as null, not left out.
    return {{"id", Id.ToString()},        {"operation", Operation.ToString()},
            {"version", Version},         {"sequence", Sequence},
            {"length", Length},           {"header", Header ? nlohmann::json(Base64(*Header)) : nlohmann::json()},
            {"deleted", Deleted}};
}

// The values are matched to the members by position. Version, Sequence and Length share one type,
// so swapping two of them would still compile.
cloud_device::RemoteItem cloud_device::RemoteItem::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {GuidMember(f, "id"), GuidMember(f, "operation"), f.Int64("version"), f.Int64("sequence"),
            f.Int64("length"), f.OptBytes("header"), f.Bool("deleted")};
}

nlohmann::json cloud_device::TrashObjectRequest::ToJson() const {
    return {{"objectId", ObjectId.ToString()}, {"operation", Operation.ToString()}, {"expected", Expected},
            {"header", Base64(Header)}};
}

// A missing header reads as empty bytes here, whereas RemoteItem keeps the difference between
// missing and empty.
cloud_device::TrashObjectRequest cloud_device::TrashObjectRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {GuidMember(f, "objectId"), GuidMember(f, "operation"), f.Int64("expected"),
            f.OptBytes("header").value_or(Bytes())};
}

nlohmann::json cloud_device::StartObjectRequest::ToJson() const {
    return {{"objectId", ObjectId.ToString()}, {"operation", Operation.ToString()}, {"expected", Expected},
            {"length", Length}, {"header", Base64(Header)}};
}

cloud_device::StartObjectRequest cloud_device::StartObjectRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {GuidMember(f, "objectId"), GuidMember(f, "operation"), f.Int64("expected"), f.Int64("length"),
            f.OptBytes("header").value_or(Bytes())};
}

nlohmann::json cloud_device::Offset::ToJson() const { return {{"next", Next}, {"committed", Committed}}; }

// Next is not range-checked here; UploadObject refuses a value below 0 or above its number of
// parts.
cloud_device::Offset cloud_device::Offset::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Int32("next"), f.Bool("committed")};
}

nlohmann::json cloud_device::CommitObjectRequest::ToJson() const {
    return {{"objectId", ObjectId.ToString()}, {"operation", Operation.ToString()}, {"expected", Expected}};
}

cloud_device::CommitObjectRequest cloud_device::CommitObjectRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {GuidMember(f, "objectId"), GuidMember(f, "operation"), f.Int64("expected")};
}

// ---- The header

std::string CloudDevice::ObjectHeaderJson::Write(const FileInfoHeader& header) {
    // UploadObject hashes these bytes and derives the operation id from that hash too, so a
    // changed space or member order would keep an interrupted upload from finding its earlier
    // write.
    std::string out = "{\"Name\":";
    AppendString(out, header.Name);
    out += ",\"Digest\":";
    AppendString(out, header.Digest);
    out += '}';
    return out;
}

std::optional<FileInfoHeader> CloudDevice::ObjectHeaderJson::Read(std::string_view text) {
    const nlohmann::json json = VaultJsonReader::Parse(text);
    if (json.is_null()) return std::nullopt;
    const JsonFields f(json);
    return FileInfoHeader{f.Text("Name"), f.Text("Digest")};
}

// ---- Keys, ids and names

Guid CloudDevice::IdFromKey(std::span<const std::uint8_t> key) {
    if (key.size() < 16) throw ArgumentException();
    // Uses the first 16 key bytes, reversing the first four and swapping the next two pairs: 00 01
    // 02 03 04 05 06 07 becomes 03 02 01 00 05 04 07 06, and the rest stay in place. Another order
    // would change every id derived here.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    Guid id;
    for (int i = 0; i < 16; ++i) id.Bytes[static_cast<std::size_t>(i)] = key[static_cast<std::size_t>(kOrder[i])];
    return id;
}

// The key depends on every argument, down to the spelling of True and False, so both sides must
// pass identical values. One cipher serves a whole version: the header is sealed as number -1 and
// the content parts count from 0.
AesGcmCipher CloudDevice::FileCipher(const Guid& id, const Guid& operation, std::int64_t version, std::int64_t length,
                                     bool deleted) const {
    // The cipher takes the key over; the derived bytes are wiped with it.
    return AesGcmCipher(ObjectKey(std::string(cloud_labels::kObjectContent) + PathId(id) + "/" + PathId(operation) +
                                  "/" + std::to_string(version) + "/" + std::to_string(length) + "/" +
                                  (deleted ? "True" : "False")));
}

// Only the header digest varies the input, so the same name and content give the same id again.
// UploadObject relies on this to recognise a file that is already stored.
Guid CloudDevice::ImportId(std::string_view headerDigest) const {
    return IdFromKey(ObjectKey(std::string(cloud_labels::kObjectImport) + std::string(headerDigest)).span());
}

// Deterministic: repeating the same write under the same identity gives the same operation, which
// lets the service answer with the first part it still lacks. Another identity, expected version,
// length or header gives a different one.
Guid CloudDevice::WriteId(const Guid& object, std::int64_t expected, std::int64_t length,
                          std::string_view headerDigest) const {
    if (!identity_) throw InvalidOperationException();
    return IdFromKey(ObjectKey(std::string(cloud_labels::kObjectWrite) + identity_->Id + "/" + PathId(object) + "/" +
                               std::to_string(expected) + "/" + std::to_string(length) + "/" +
                               std::string(headerDigest))
                         .span());
}

// Applied on both sides: UploadObject checks a name before sending anything, and Decode checks the
// name found in an opened header.
void CloudDevice::ValidateName(std::string_view name) {
    if (!IsValidUtf8(name)) throw InvalidDataException();
    const std::u16string units = ToUtf16(name);
    if (units.empty() || units.size() > kMostNameUnits || name == "." || name == "..") throw InvalidDataException();
    bool blank = true;
    for (char16_t unit : units) {
        // Refuses control characters and both slashes, whichever platform the name comes from.
        if (unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F) || unit == u'/' || unit == u'\\') throw InvalidDataException();
        // Every white space character lies in the basic plane, so units can be judged one by one.
        if (!u_isUWhiteSpace(unit)) blank = false;
    }
    // A name of white space alone is refused, but spaces around other characters are allowed.
    if (blank) throw InvalidDataException();
}

CloudObject CloudDevice::Decode(const RemoteItem& item) const {
    // A negative length wraps to a huge unsigned value (-1 gives 2^64 - 1), so the one comparison
    // with kLargestObject refuses it as well.
    const auto length = static_cast<std::uint64_t>(item.Length);
    // The lower bound on the header size must hold before the subtraction below, which would
    // otherwise wrap. A deletion marker must have length 0 and a header of exactly the overhead,
    // meaning an empty plaintext, as TrashObject makes it.
    if (item.Id.IsZero() || item.Operation.IsZero() || length > static_cast<std::uint64_t>(kLargestObject) ||
        item.Version <= 0 || !item.Header || item.Header->size() < AesGcmCipher::kOverhead ||
        item.Header->size() > kMostSealedHeader ||
        (item.Deleted && (item.Length != 0 || item.Header->size() != AesGcmCipher::kOverhead)))
        throw InvalidDataException();

    const AesGcmCipher cipher = FileCipher(item.Id, item.Operation, item.Version, item.Length, item.Deleted);
    Bytes sealed = *item.Header;
    Bytes plain(sealed.size() - AesGcmCipher::kOverhead);
    // The key was derived from the item's own fields, so an entry whose id, operation, version,
    // length or deleted flag differs from what was sealed does not open. The last argument picks
    // the direction: true seals, false opens.
    TransformPart(cipher, -1, plain, sealed, false);
    CloudObject object{item.Id, item.Operation, item.Version, item.Sequence, item.Length, {}, {}, item.Deleted};
    // A marker's plaintext is empty and holds no JSON, so it must return before the parse.
    if (item.Deleted) return object;

    const std::optional<FileInfoHeader> header =
        ObjectHeaderJson::Read(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (!header) throw InvalidDataException();
    ValidateName(header->Name);
    if (!Hex64(header->Digest)) throw InvalidDataException();
    object.Name = header->Name;
    object.Digest = header->Digest;
    return object;
}

// ---- Listing

CloudDevice::ObjectListing CloudDevice::Objects(std::int64_t after, std::optional<Guid> id, bool history,
                                                std::stop_token stop) {
    // Sends nothing yet; the first call of Next makes the first request.
    return ObjectListing(*this, after, id, history, std::move(stop));
}

void CloudDevice::ObjectListing::Fetch(std::stop_token stop) {
    // The history flag wins over an id. With neither, the path is that of the plain listing, for
    // example objects?after=0.
    std::string path = history_ ? "objects/history" : id_ ? "objects/" + PathId(*id_) + "/history" : "objects";
    path += "?after=" + std::to_string(cursor_);
    client_->PaceBlocks();
    const CombinedStop stops(stop_, std::move(stop));
    const HttpAnswer answer = client_->SendChecked("GET", path, {}, {}, stops.Token());
    const nlohmann::json json = ProtocolJson::Parse(answer.Body);
    if (json.is_null()) throw InvalidDataException();
    if (!json.is_array()) throw JsonException();
    if (json.size() > kObjectPage) throw InvalidDataException();
    // An entry that fails to parse can leave the page half filled; Next then marks the listing as
    // failed, so those entries are not handed out.
    page_.clear();
    for (const nlohmann::json& entry : json) page_.push_back(RemoteItem::FromJson(entry));
    next_ = 0;
    // A full page cannot tell whether more follows, so 100 entries cost one further request, which
    // may come back empty; 37 entries end the listing at once.
    more_ = page_.size() == kObjectPage;
}

std::optional<CloudObject> CloudDevice::ObjectListing::Next(std::stop_token stop) {
    // A failure is thrown once; later calls report the end, so a caller must not take none after
    // an exception for a complete listing.
    if (failed_) return std::nullopt;
    try {
        // Both are 0 at first, so the first call fetches as well; fetched_ keeps the two cases
        // apart.
        if (next_ == page_.size()) {
            if (fetched_ && !more_) return std::nullopt;
            fetched_ = true;
            Fetch(std::move(stop));
            if (page_.empty()) return std::nullopt;
        }
        const RemoteItem& item = page_[next_++];
        // Sequences must rise strictly: after 7, another 7 is refused. A page that repeats entries
        // therefore cannot keep the listing going round.
        if (item.Sequence <= cursor_ || (id_ && item.Id != *id_)) throw InvalidDataException();
        CloudObject object = client_->Decode(item);
        // Moved only after Decode succeeds, so Cursor() names the last version handed out, and the
        // next page is asked for from there.
        cursor_ = item.Sequence;
        return object;
    } catch (...) {
        failed_ = true;
        throw;
    }
}

std::vector<CloudObject> CloudDevice::ObjectListing::All(std::stop_token stop) {
    // A failure on the way passes through and discards the versions collected so far.
    std::vector<CloudObject> all;
    while (std::optional<CloudObject> object = Next(stop)) all.push_back(std::move(*object));
    return all;
}

// ---- Trash and removal

void CloudDevice::TrashObject(const CloudObject& object, std::stop_token stop) {
    // Must come before the addition below, since signed overflow is undefined.
    if (object.Version == std::numeric_limits<std::int64_t>::max()) throw OverflowException();
    // A fresh id per call, unlike WriteId, so trashing again after a failure is a new operation.
    const Guid operation = *Guid::Parse(NewGuidHex());
    // The key is for the version being created while the request names the one replaced: trashing
    // version 4 seals for 5 and sends 4 as expected. Length 0 and the deleted flag must match what
    // Decode passes.
    const AesGcmCipher cipher = FileCipher(object.Id, operation, object.Version + 1, 0, true);
    Bytes header(AesGcmCipher::kOverhead);
    TransformPart(cipher, -1, {}, header, true);
    PaceBlocks();
    SendChecked("POST", "objects/trash",
                ProtocolJson::Write(TrashObjectRequest{object.Id, operation, object.Version, header}.ToJson()), kJsonType,
                std::move(stop));
}

// The flag picks the address only: an unfinished write, as UploadObject drops when its source
// changed, or a version in the history.
void CloudDevice::RemoveObjectVersion(const Guid& operation, bool pending, std::stop_token stop) {
    PaceBlocks();
    SendChecked("DELETE", "objects/" + PathId(operation) + (pending ? "/pending" : "/history"), {}, {},
                std::move(stop));
}

}  // namespace tarnwick
