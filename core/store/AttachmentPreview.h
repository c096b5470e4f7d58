#pragma once
// What the mail files page shows of one attachment without saving it: a small text (plain, CSV,
// Markdown, JSON) decoded strictly, or a PNG or JPEG image whose header was checked. A preview never
// reads more than its limit: the attachment is copied into one buffer allocated at the limit that
// refuses to grow, so a larger file is refused (NotSupportedException) rather than cut.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "store/AttachmentServer.h"
#include "store/FilePart.h"
#include "store/MailFile.h"

namespace tarnwick {

class AccountCache;

struct AttachmentPreview {
    static constexpr std::size_t kTextLimit = 262'144;
    static constexpr std::size_t kImageLimit = 8'388'608;
    static constexpr std::int64_t kMaxSide = 8'192;
    static constexpr std::int64_t kMaxPixels = 16'000'000;

    // Exactly one is set.
    std::optional<std::string> Text;
    std::shared_ptr<const Bytes> Image;

    // The byte limit of a media type (letter case ignored): the text and image limits above, 0 for a
    // type that is not previewed.
    static std::size_t Limit(std::string_view mediaType);
    // Whether the part can be previewed (false for none).
    static bool Supported(const std::optional<FilePart>& part);
    // The preview of a listed attachment through the store's copy (AccountCache::CopyAttachment, no
    // progress). NotSupportedException for a type not previewed or a file over its limit; the decoding's
    // and the image check's failures below; the copy's failures propagate.
    static AttachmentPreview Read(const AccountCache& store, const MailFile& file, const AttachmentServer* server,
                                  std::stop_token stop);
    // The text of bytes: UTF-8 after its mark, UTF-16 after FF FE (little-endian) or FE FF (big-endian),
    // else UTF-8; strict (ArgumentException for a malformed sequence, no replacement character), and
    // InvalidDataException for a control character other than tab, line feed and carriage return.
    static std::string DecodeText(const std::uint8_t* bytes, std::size_t length);
    // InvalidDataException unless the bytes start as a PNG (signature and IHDR first) or a JPEG (a frame
    // header before any scan) of the media type, with dimensions within Check.
    static void ValidateImage(std::string_view mediaType, const std::uint8_t* bytes, std::size_t length);
    // InvalidDataException unless each side is 1 to 8,192 pixels and the image at most 16,000,000.
    static void Check(std::int64_t width, std::int64_t height);

    // Text by value, the image by identity.
    bool operator==(const AttachmentPreview&) const = default;
};

}  // namespace tarnwick
