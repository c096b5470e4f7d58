#pragma once
// Which image types a message may show. (The HTML preparation of the reader builds on these tests.)
#include <optional>
#include <string_view>

namespace tarnwick {

class MailHtml {
public:
    // png, jpeg, gif, webp, avif and bmp, letter case ignored; none is false.
    static bool Raster(std::optional<std::string_view> type);
    // A raster type, or exactly "image/svg+xml" (drawn only after it is made static).
    static bool SupportedImage(std::optional<std::string_view> type);
};

}  // namespace tarnwick
