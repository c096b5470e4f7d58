#pragma once
// The stored form of an inline image map (the images column of the message documents): one flat
// JSON object, reference to data URL, in the map's order, without white space. The store's logo
// lookup reads it with SQLite's JSON functions, so it must stay flat.
#include <memory>
#include <string>
#include <string_view>

#include "reader/InlineImages.h"

namespace tarnwick {

struct InlineImageJson {
    // "null" for no map.
    static std::string Write(const InlineImages* images);
    // No map for JSON null; FormatException for text that is not JSON or not a flat object of texts.
    static std::shared_ptr<InlineImages> Read(std::string_view json);
};

}  // namespace tarnwick
