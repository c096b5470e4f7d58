/*
 * Turns JSON text into a tree and reads single members out of it under type checks. Parse feeds
 * parser events to a handler that builds the tree, and a refusal by either of them becomes a
 * JsonException. JsonFields then looks members up in one object of that tree; it keeps a
 * reference, not a copy, so the tree has to outlive it. WipeTexts comes last, because a wiped tree
 * can no longer be searched. GUID texts are brought to one lower-case hyphenated form, so equal
 * GUIDs compare equal as texts.
 */
#include "cloud/VaultJsonReader.h"

#include <limits>
#include <vector>

#include "base/Encoding.h"
#include "base/Random.h"

namespace tarnwick {
namespace {

using json = nlohmann::json;

// Builds the tree from parser events so that depth is checked before anything deep is built.
class TreeBuilder : public nlohmann::json_sax<json> {
public:
    json root;

    bool null() override { return Add(json(nullptr)); }
    bool boolean(bool v) override { return Add(json(v)); }
    bool number_integer(number_integer_t v) override { return Add(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Add(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Add(json(v)); }
    bool string(string_t& v) override { return Add(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(json::object()); }
    // One field is enough for nested objects: Place uses the name as soon as its value starts,
    // before an inner name can overwrite it.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Returns the address of the stored value, which Open keeps on the stack. These addresses stay
    // valid because only the innermost open container grows; an outer array gets its next element
    // after the inner one has closed.
    json* Place(json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated member name keeps its last value.
        json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool Add(json value) {
        Place(std::move(value));
        return true;
    }
    bool Open(json container) {
        // With 64 containers open, the 65th is refused before it is stored. The false return stops
        // the parser, and Parse reports it as a JsonException.
        if (static_cast<int>(stack_.size()) >= VaultJsonReader::kMaxDepth) return false;
        stack_.push_back(Place(std::move(container)));
        return true;
    }
    bool Close() {
        stack_.pop_back();
        return true;
    }

    // The containers still open, outermost first; empty before the root value and again once it is
    // closed.
    std::vector<json*> stack_;
    std::string key_;
};

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

json VaultJsonReader::Parse(std::string_view text) {
    TreeBuilder builder;
    bool ok = false;
    // Failure comes either as a false return or as a library exception; both end in the same
    // JsonException, without the library's message.
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (!ok) throw JsonException();
    return std::move(builder.root);
}

// The recursion goes no deeper than the tree, so at most 64 containers for one built by Parse.
void VaultJsonReader::WipeTexts(json& tree) noexcept {
    if (tree.is_string()) {
        Wipe(tree.get_ref<std::string&>());
    } else if (tree.is_array()) {
        for (json& item : tree) WipeTexts(item);
    } else if (tree.is_object()) {
        // Keys of a std::map are const; a wipe in place leaves the map's order stale, but the tree is
        // being released and is never searched again.
        for (auto& [key, value] : tree.get_ref<json::object_t&>()) {
            Wipe(const_cast<std::string&>(key));
            WipeTexts(value);
        }
    }
}

JsonFields::JsonFields(const json& object) : object_(object) {
    if (!object_.is_object()) throw JsonException();
}

const json* JsonFields::Find(std::string_view name) const {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string JsonFields::AsText(const json& value) {
    if (!value.is_string()) throw JsonException();
    return value.get_ref<const std::string&>();
}

std::int64_t JsonFields::AsInt64(const json& value) {
    // The parser delivers 5 as unsigned and -5 as signed, so both kinds are taken.
    // 9223372036854775808 is one too large and is refused, as is 1.0, which is a float.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw JsonException();
        return static_cast<std::int64_t>(v);
    }
    throw JsonException();
}

std::optional<std::string> JsonFields::OptText(std::string_view name) const {
    const json* v = Find(name);
    if (!v) return std::nullopt;
    return AsText(*v);
}

bool JsonFields::Bool(std::string_view name) const {
    // Looks the member up directly, since Find would make null look absent; here null reaches the
    // type check and fails.
    auto it = object_.find(name);
    if (it == object_.end()) return false;
    if (!it->is_boolean()) throw JsonException();
    return it->get<bool>();
}

std::int64_t JsonFields::Int64(std::string_view name) const {
    auto it = object_.find(name);
    if (it == object_.end()) return 0;
    return AsInt64(*it);
}

std::int32_t JsonFields::ToInt32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw JsonException();
    return static_cast<std::int32_t>(value);
}

Bytes JsonFields::FromBase64(const std::string& text) {
    try {
        return Base64Decode(text);
    } catch (const FormatException&) {
        throw JsonException();
    }
}

std::int32_t JsonFields::Int32(std::string_view name) const { return ToInt32(Int64(name)); }

std::optional<Bytes> JsonFields::OptBase64(std::string_view name) const {
    const json* v = Find(name);
    if (!v) return std::nullopt;
    return FromBase64(AsText(*v));
}

std::string JsonFields::Guid(std::string_view name) const {
    const json* v = Find(name);
    if (!v) return std::string(kEmptyGuid);
    const std::string text = AsText(*v);
    // NormalizeGuid would also take 32 digits without hyphens, so the length is checked first.
    if (text.size() != 36) throw JsonException();
    auto guid = NormalizeGuid(text);
    if (!guid) throw JsonException();
    return *guid;
}

std::string NewGuid() { return *NormalizeGuid(NewGuidHex()); }

std::optional<std::string> NormalizeGuid(std::string_view text) {
    std::string hex;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Refuses both a missing hyphen at one of the four places and a hyphen anywhere else.
            if (dash != (text[i] == '-')) return std::nullopt;
            if (!dash) hex += text[i];
        }
    } else if (text.size() == 32) {
        hex = text;
    } else {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (!IsHex(hex[i])) return std::nullopt;
        // i counts digits, not written characters: hyphens before digits 8, 12, 16 and 20 land at
        // positions 8, 13, 18 and 23 of the result.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += static_cast<char>(hex[i] >= 'A' && hex[i] <= 'F' ? hex[i] - 'A' + 'a' : hex[i]);
    }
    return out;
}

}  // namespace tarnwick
