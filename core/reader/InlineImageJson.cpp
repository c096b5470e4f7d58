#include "reader/InlineImageJson.h"

#include <nlohmann/json.hpp>

#include "base/Errors.h"

namespace tarnwick {

std::string InlineImageJson::Write(const InlineImages* images) {
    if (images == nullptr) return "null";
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : *images) object[key] = value;
    // A reference taken from a message header may hold malformed UTF-8: it is written with U+FFFD
    // rather than failing the whole document.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::shared_ptr<InlineImages> InlineImageJson::Read(std::string_view json) {
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json, nullptr, false);
    if (parsed.is_discarded()) throw FormatException();
    if (parsed.is_null()) return nullptr;
    if (!parsed.is_object()) throw FormatException();
    auto images = std::make_shared<InlineImages>();
    for (const auto& [key, value] : parsed.items()) {
        if (!value.is_string()) throw FormatException();
        images->Add(key, value.get<std::string>());
    }
    return images;
}

}  // namespace tarnwick
