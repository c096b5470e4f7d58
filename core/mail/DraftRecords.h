#pragma once
// The records of a draft kept on this device: the header the list of local drafts shows without
// loading the content, the content that rebuilds the composer, and (DraftUpload.h) the marker of a
// server upload in flight. DraftJson writes and reads their JSON, byte for byte the same on every run:
// the store confirms an upload by comparing the stored marker text with a fresh one.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "mail/DraftUpload.h"
#include "store/SignatureBlock.h"
#include "mail/Upload.h"

namespace tarnwick {

struct DraftHeader {
    std::string Id;  // 32 lower-case hexadecimal digits
    std::int32_t Account = 0;
    std::string Subject;
    std::optional<std::string> RemoteKey;
    bool Uncertain = false;
    std::optional<DraftUpload> Upload;
    bool Restored = false;

    bool operator==(const DraftHeader&) const = default;
};

struct DraftContent {
    // Texts are UTF-8; absent only in stored content that Read then rejects.
    std::optional<std::string> To, Cc, Bcc, Body;
    bool Copies = false, IsReply = false;
    std::optional<std::string> Parent;
    std::optional<SignatureBlock> Signature;
    // One byte per UTF-16 code unit of Body, or none at all.
    std::optional<Bytes> Styles;
    std::optional<std::vector<Upload>> Files;
    std::optional<std::vector<InlinePhoto>> Photos;

    bool operator==(const DraftContent&) const = default;

    // Files and photos together may hold this many bytes.
    static constexpr std::int64_t kBudget = 15'000'000;
    // Parses and checks stored content: InvalidDataException, "Invalid draft" with the parser's failure
    // as inner cause when the JSON does not parse into the record, without a message when the record
    // breaks a rule (a missing text or list, an empty signature, styles that do not fit the body, a file
    // or photo without name or data, over the budget, a photo's width or marker out of range, a marker
    // used twice or missing from the body).
    static DraftContent Read(std::istream& stream);
    static DraftContent Read(std::string_view json);
};

class DraftJson {
public:
    DraftJson() = delete;

    // Styles that break the body's snapshot rule (a low surrogate with another byte than its high
    // surrogate, a length that is not the body's) are repaired, or dropped when they cannot be, so
    // that no stored draft is refused when it is read back.
    static std::string ContentBytes(const DraftContent& content);
    static std::string UploadText(const DraftUpload& upload);
    // InvalidDataException for text that is not a marker object.
    static DraftUpload ParseUpload(std::string_view text);
};

}  // namespace tarnwick
