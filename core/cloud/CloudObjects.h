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

}  // namespace tarnwick
