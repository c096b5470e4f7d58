#include "cloud/ProtocolJson.h"

#include <charconv>

#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::int64_t Number(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        std::int64_t out = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) throw JsonException();
        return out;
    }
    return JsonFields::AsInt64(value);
}

}  // namespace

nlohmann::json ProtocolJson::Parse(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        throw JsonException();
    }
}

ProtocolFields::ProtocolFields(const nlohmann::json& object) : object_(object) {
    if (!object_.is_object()) throw JsonException();
}

const nlohmann::json* ProtocolFields::Find(std::string_view name) const {
    auto exact = object_.find(name);
    if (exact != object_.end()) return exact->is_null() ? nullptr : &*exact;
    for (auto it = object_.begin(); it != object_.end(); ++it)
        if (SameIgnoringCase(it.key(), name)) return it->is_null() ? nullptr : &*it;
    return nullptr;
}

std::optional<std::string> ProtocolFields::OptText(std::string_view name) const {
    const auto* v = Find(name);
    if (!v) return std::nullopt;
    return JsonFields::AsText(*v);
}

bool ProtocolFields::Bool(std::string_view name) const {
    const auto* v = Find(name);
    if (!v) return false;
    if (!v->is_boolean()) throw JsonException();
    return v->get<bool>();
}

std::optional<std::int64_t> ProtocolFields::OptInt64(std::string_view name) const {
    const auto* v = Find(name);
    if (!v) return std::nullopt;
    return Number(*v);
}

std::int64_t ProtocolFields::Int64(std::string_view name) const { return OptInt64(name).value_or(0); }

std::int32_t ProtocolFields::Int32(std::string_view name) const { return JsonFields::ToInt32(Int64(name)); }

std::optional<Bytes> ProtocolFields::OptBytes(std::string_view name) const {
    const auto text = OptText(name);
    if (!text) return std::nullopt;
    return JsonFields::FromBase64(*text);
}

}  // namespace tarnwick
