#include "reader/MailHtml.h"

#include <array>
#include <string>

#include "text/Case.h"

namespace tarnwick {

bool MailHtml::Raster(std::optional<std::string_view> type) {
    static constexpr std::array<std::string_view, 6> kRaster = {"image/png",  "image/jpeg", "image/gif",
                                                                "image/webp", "image/avif", "image/bmp"};
    if (!type) return false;
    const std::string lower = LowerInvariant(*type);
    for (std::string_view raster : kRaster)
        if (lower == raster) return true;
    return false;
}

bool MailHtml::SupportedImage(std::optional<std::string_view> type) {
    return Raster(type) || (type && *type == "image/svg+xml");
}

}  // namespace tarnwick
