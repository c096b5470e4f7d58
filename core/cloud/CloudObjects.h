#pragma once
// The vault's file objects: the header's own JSON and the lazily paged listing (the operations are
// members of CloudDevice, cloud/CloudDevice.h).
//
// The header JSON has a writer of its own rather than the library's: the id of an imported object is
// derived from the header's bytes, so every device must write them alike. Compact, "Name" then
// "Digest", and every UTF-16 unit outside ASCII (a surrogate pair gives two) and each of " & ' + < > `
// written as \uXXXX with upper-case digits.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Sha256Hasher.h"
#include "cloud/CloudDevice.h"

namespace tarnwick {

class CloudDevice::ObjectHeaderJson {
public:
    static std::string Write(const FileInfoHeader& header);
    // None for a JSON null; JsonException for text that is not JSON or not an object of texts. Names are
    // matched exactly; a missing member reads as empty.
    static std::optional<FileInfoHeader> Read(std::string_view text);
};

// The versions of one listing. Each page is asked for when the one before is used up; a page of exactly
// 100 entries asks for the next, a shorter one ends the listing. Pages are checked as they come: more
// than 100 entries, a sequence not above the cursor or an entry of another object (one object's history)
// is InvalidDataException, and the listing stops at any failure.
class CloudDevice::ObjectListing {
public:
    ObjectListing(CloudDevice& client, std::int64_t after, std::optional<Guid> id, bool history, std::stop_token stop)
        : client_(&client), cursor_(after), id_(id), history_(history), stop_(std::move(stop)) {}

    // The next version, none at the end. `stop` and the listing's token both cancel the request.
    std::optional<CloudObject> Next(std::stop_token stop = {});
    // Every remaining version.
    std::vector<CloudObject> All(std::stop_token stop = {});
    std::int64_t Cursor() const noexcept { return cursor_; }

private:
    void Fetch(std::stop_token stop);

    CloudDevice* client_;
    std::int64_t cursor_;
    std::optional<Guid> id_;
    bool history_;
    std::stop_token stop_;
    std::vector<RemoteItem> page_;
    std::size_t next_ = 0;
    bool fetched_ = false, more_ = true, failed_ = false;
};

// The verified content of one version, handed out part by part as it is asked for: each part is fetched
// (or taken from the cache of sealed parts), authenticated and hashed before it is handed out, and the
// whole-file digest is proved when the end is asked for. This is what a verified download writes; a
// reader that pulls (an archive entry being written) drives it instead, so no copy of the content is
// kept anywhere. Refuses a deleted object or one over the largest length (ArgumentException).
class CloudDevice::ObjectReader {
public:
    ObjectReader(CloudDevice& client, const CloudObject& object, DataStream* cache, std::stop_token stop = {});
    ObjectReader(const ObjectReader&) = delete;
    ObjectReader& operator=(const ObjectReader&) = delete;
    // The plaintext is wiped.
    ~ObjectReader();

    // The next part's plaintext, valid until the next call; empty once every part was handed out and
    // the content's digest matched (InvalidDataException when it does not). A stop requested is
    // OperationCanceledException before each part; the fetch's failures pass through.
    std::span<const std::uint8_t> Next();
    // Plaintext bytes handed out so far.
    std::int64_t Done() const noexcept { return done_; }

private:
    CloudDevice* client_;
    CloudObject object_;
    DataStream* cache_;
    std::stop_token stop_;
    AesGcmCipher cipher_;
    Sha256Hasher whole_;
    Bytes plain_, sealed_;
    std::int64_t part_ = 0, done_ = 0;
    bool proved_ = false;
};

}  // namespace tarnwick
