#pragma once
// The JSON of the sync service protocol (not the vault's): members in camel case; on reading, names
// match without regard to letter case, a number may arrive as a string holding it, unknown members
// are ignored and missing ones read as null, false or 0; bytes travel as standard Base64.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Bytes.h"

namespace tarnwick {

class ProtocolJson {
public:
    // JsonException for text that is not JSON.
    static nlohmann::json Parse(std::string_view text);
    static std::string Write(const nlohmann::json& value) { return value.dump(); }
};

// Lenient typed access to one object of a protocol answer (JsonException when it is not an object or
// a member has an unusable type).
class ProtocolFields {
public:
    explicit ProtocolFields(const nlohmann::json& object);

    // The member whose name matches ignoring case (the exact spelling first), or nullptr when absent or null.
    const nlohmann::json* Find(std::string_view name) const;
    std::optional<std::string> OptText(std::string_view name) const;
    std::string Text(std::string_view name) const { return OptText(name).value_or(std::string()); }
    bool Bool(std::string_view name) const;
    std::int64_t Int64(std::string_view name) const;
    std::int32_t Int32(std::string_view name) const;
    std::optional<std::int64_t> OptInt64(std::string_view name) const;
    std::optional<Bytes> OptBytes(std::string_view name) const;

private:
    const nlohmann::json& object_;
};

}  // namespace tarnwick
