#pragma once
// What the composer hands to the composition: files to attach and photos placed in the body text.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace tarnwick {

struct Upload {
    std::string Name;  // the file name
    Bytes Data;

    bool operator==(const Upload&) const = default;
};

struct InlinePhoto {
    char16_t Marker = 0;  // one private-use character (U+E000..U+F8FF) standing in the body text
    Upload File;
    std::int32_t Width = 0;  // display width in pixels

    bool operator==(const InlinePhoto&) const = default;
};

// The media type for a file name's extension ("application/octet-stream" when unknown).
std::string MediaTypeOf(std::string_view fileName);

}  // namespace tarnwick
