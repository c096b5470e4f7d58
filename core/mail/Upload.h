#pragma once
// What the composer hands to the composition: files to attach and photos placed in the body text.
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"

typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

// The most a message may carry in attached files and photos together, in bytes.
constexpr std::int64_t kMessageUploadLimit = 15'000'000;

struct Upload {
    std::string Name;  // the file name
    Bytes Data;

    bool operator==(const Upload&) const = default;

    // One part of a stored message read back: its decoded content, named by its file name or fallbackName.
    // A limit outside 0..kMessageUploadLimit, a part without content or content longer than limit is a
    // NotSupportedException; a stop request an OperationCanceledException.
    static Upload Decode(GMimeObject* part, const std::string& fallbackName, std::int64_t limit,
                         std::stop_token stop = {});
};

struct InlinePhoto {
    char16_t Marker = 0;  // one private-use character (U+E000..U+F8FF) standing in the body text
    Upload File;
    std::int32_t Width = 0;  // display width in pixels

    bool operator==(const InlinePhoto&) const = default;

    // The photos a message written by the composer placed in text (UTF-8): its inline parts whose
    // Content-ID the composition made and its HTML refers to, whose marker occurs in text (each marker
    // once). Parts of another form are left out; photos over kMessageUploadLimit together are a
    // NotSupportedException.
    static std::vector<InlinePhoto> Restore(GMimeMessage* message, std::string_view text, std::stop_token stop = {});
};

// Whether a file name's extension makes it an inline photo (png, jpg, jpeg, webp, gif, bmp).
bool IsPhotoName(std::string_view fileName);

// The media type for a file name's extension ("application/octet-stream" when unknown).
std::string MediaTypeOf(std::string_view fileName);

}  // namespace tarnwick
