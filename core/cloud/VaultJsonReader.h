#pragma once
// The reader of the vault's JSON. Strict where devices must agree: no comments, no trailing commas,
// well-formed UTF-8, nesting at most 64 deep, member names matched with letter case, numbers only as
// JSON numbers. Lenient where versions differ: unknown members are skipped and absent ones read as
// null, false or 0, so an older or newer device's document still opens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Bytes.h"
#include "base/Errors.h"

namespace tarnwick {

// The JSON reader's own failure: malformed text, or a value of the wrong JSON type for its member.
TARNWICK_EXCEPTION(JsonException, Exception);

class VaultJsonReader {
public:
    static constexpr int kMaxDepth = 64;
    // The document as a tree; JsonException for text that breaks the rules above.
    static nlohmann::json Parse(std::string_view text);
    // Overwrites every text of the tree (member names included) before it is released.
    static void WipeTexts(nlohmann::json& tree) noexcept;
};

// Typed, case-sensitive access to the members of one JSON object (JsonException when it is not one).
class JsonFields {
public:
    explicit JsonFields(const nlohmann::json& object);

    // The member, or nullptr when it is absent or null.
    const nlohmann::json* Find(std::string_view name) const;
    std::optional<std::string> OptText(std::string_view name) const;
    // Absent or null reads as the empty text.
    std::string Text(std::string_view name) const { return OptText(name).value_or(std::string()); }
    // Absent reads as false / 0; null for a boolean or a number is a type error, as any other type.
    bool Bool(std::string_view name) const;
    std::int32_t Int32(std::string_view name) const;
    std::int64_t Int64(std::string_view name) const;
    std::optional<Bytes> OptBase64(std::string_view name) const;
    // A GUID in its 36-character hyphenated form, returned in lower case; absent reads as all zeros.
    std::string Guid(std::string_view name) const;

    static std::string AsText(const nlohmann::json& value);
    static std::int64_t AsInt64(const nlohmann::json& value);
    // JsonException outside the 32-bit range / for text that is not strict Base64.
    static std::int32_t ToInt32(std::int64_t value);
    static Bytes FromBase64(const std::string& text);

private:
    const nlohmann::json& object_;
};

// The GUID of all zeros, the value of an absent GUID member.
inline constexpr std::string_view kEmptyGuid = "00000000-0000-0000-0000-000000000000";
// A fresh random GUID in the hyphenated lower-case form.
std::string NewGuid();
// The hyphenated lower-case form of a GUID written with or without hyphens; nullopt when it is none.
std::optional<std::string> NormalizeGuid(std::string_view text);

}  // namespace tarnwick
