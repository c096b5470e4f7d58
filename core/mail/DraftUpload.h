#pragma once
// A server-draft upload in flight: written down by the composer before the upload starts, so that after
// a crash or a lost answer the upload can be looked for on the server and proved.
#include <cstdint>
#include <string>

namespace tarnwick {

struct DraftUpload {
    std::string Folder;           // the Drafts folder's path
    std::uint32_t Validity = 0;   // its UIDVALIDITY when the upload started
    std::string MessageId;        // the uploaded message's Message-Id
    std::string Digest;           // SHA-256 of the uploaded bytes, 64 upper-case hexadecimal digits

    bool operator==(const DraftUpload&) const = default;
};

}  // namespace tarnwick
