#include "contacts/ContactCard.h"

#include <algorithm>
#include <map>

#include "base/Errors.h"
#include "base/Random.h"
#include "contacts/ContactText.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

const std::string kEmpty;

bool IsStructured(std::string_view name) { return ContactCard::PartCount(name) != 0; }
bool HasType(std::string_view name) { return name == "TEL" || name == "EMAIL" || name == "ADR"; }
bool StartsWithTelScheme(std::string_view value) {
    return value.size() >= 4 && ContactText::EqualsIgnoreCase(value.substr(0, 4), "tel:");
}
bool IsCardLine(std::string_view line, std::string_view expected) {
    return ContactText::EqualsIgnoreCase(line, expected);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        text += ContactText::ToCrLf(line);
        text += "\r\n";
    }
    return text;
}

std::string OptionalText(const std::optional<std::string>& value) { return value.value_or(""); }

nlohmann::ordered_json OptionalJson(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::optional<std::string> OptionalFromJson(const nlohmann::ordered_json& json, const char* name) {
    const auto found = json.find(name);
    if (found == json.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw InvalidDataException();
    return found->get<std::string>();
}

// The part number of a changed structured key ("N.1" is part 1 of the group "N").
std::size_t PartNumber(std::string_view key, std::size_t dot) {
    const std::string_view digits = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
    if (digits.empty() || digits.size() > 4) throw InvalidDataException();
    std::size_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw InvalidDataException();
        n = n * 10 + std::size_t(c - '0');
    }
    return n;
}

}  // namespace

const std::string& ContactCard::Get(std::string_view key) const {
    const std::string* value = Fields ? Fields->Find(key) : nullptr;
    return value ? *value : kEmpty;
}

std::string ContactCard::Label(std::string_view key) const {
    const std::string head = ContactText::UpperInvariant(Get(std::string(key) + ":type"));
    if (head.find("FAX") != std::string::npos) return "Fax";
    if (head.find("CELL") != std::string::npos) return "Mobile";
    if (head.find("HOME") != std::string::npos) return "Personnel";
    if (head.find("WORK") != std::string::npos) return "Professionnel";
    return {};
}

std::string ContactCard::Summary() const {
    for (const char* key : {"EMAIL", "TEL", "ORG.0"})
        if (!Get(key).empty()) return Get(key);
    return {};
}

std::string ContactCard::FullName() const {
    const std::string& given = Get("N.1");
    const std::string& family = Get("N.0");
    if (given.empty()) return family;
    if (family.empty()) return given;
    return given + " " + family;
}

std::string ContactCard::Display() const {
    if (!Get("FN").empty()) return Get("FN");
    if (std::string full = FullName(); !full.empty()) return full;
    if (!Get("ORG.0").empty()) return Get("ORG.0");
    if (std::string summary = Summary(); !summary.empty()) return summary;
    return "Sans nom";
}

ContactCard ContactCard::Parse(std::string text, std::optional<std::string> url, std::optional<std::string> etag) {
    ContactFields fields;
    for (auto& item : Properties(Lines(text))) {
        if (ContactCard::IsEncoded(item.Head)) continue;
        if (IsStructured(item.Name)) {
            const auto parts = Split(item.Value);
            for (std::size_t i = 0; i < parts.size(); ++i)
                fields.Set(item.Key + "." + std::to_string(i), Decode(parts[i]));
        } else {
            std::string_view value = item.Value;
            if (item.Name == "TEL" && StartsWithTelScheme(value)) value.remove_prefix(4);
            fields.Set(item.Key, Decode(value));
        }
        if (HasType(item.Name)) fields.Set(item.Key + ":type", ToValidUtf8(item.Head));
    }
    return ContactCard(std::move(fields), std::move(url), std::move(etag), std::move(text));
}

std::string ContactCard::Patch(const ContactCard& baseline, std::string_view text, const ContactCard& edited) {
    std::vector<std::string> lines = Lines(text);
    std::size_t begins = 0;
    for (const auto& line : lines) begins += IsCardLine(line, "BEGIN:VCARD") ? 1 : 0;
    if (begins != 1 || !IsCardLine(lines.back(), "END:VCARD")) throw InvalidDataException();

    const ContactCard server = Parse(std::string(text), baseline.Url, baseline.ETag);
    std::vector<std::string> changed;
    for (const auto& [key, value] : *edited.Fields)
        if (key.find(':') == std::string::npos && value != baseline.Get(key)) changed.push_back(key);
    for (const auto& key : changed)
        if (server.Get(key) != baseline.Get(key)) throw InvalidOperationException("Contact modifié sur le serveur.");

    std::map<std::string, Property, std::less<>> byKey;
    for (auto& item : Properties(lines)) byKey.emplace(item.Key, std::move(item));

    // Groups of changed keys in order of first appearance: "N.0" and "N.1" both rewrite the N line.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& key : changed) {
        std::string group = key.substr(0, key.find('.'));
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
        if (found == groups.end()) found = groups.insert(groups.end(), {group, {}});
        found->second.push_back(key);
    }

    std::vector<std::string> additions;
    for (const auto& [group, keys] : groups) {
        const std::string name = group.substr(0, group.find('#'));
        if (!IsKnownProperty(name)) throw InvalidDataException();
        const auto target = byKey.find(group);
        const Property* line = target == byKey.end() ? nullptr : &target->second;
        const std::string head = line ? line->Head : name;
        if (ContactCard::IsEncoded(head)) throw NotSupportedException();

        std::string value;
        if (IsStructured(name)) {
            std::vector<std::string> parts = line ? Split(line->Value) : std::vector<std::string>();
            if (parts.size() < PartCount(name)) parts.resize(PartCount(name));
            for (const auto& key : keys) {
                const std::size_t part = PartNumber(key, key.find('.'));
                // Only an edited card read from a text with more parts than this one can get here.
                if (part >= parts.size()) throw InvalidDataException();
                parts[part] = Encode(edited.Get(key));
            }
            bool empty = true;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (!parts[i].empty()) empty = false;
                value += (i ? ";" : "") + parts[i];
            }
            if (empty) value.clear();
        } else {
            if (keys.size() != 1 || keys.front() != group) throw InvalidDataException();
            value = Encode(edited.Get(group));
            if (name == "TEL" && line && StartsWithTelScheme(line->Value) && !value.empty()) value = "tel:" + value;
        }
        std::string written = value.empty() ? std::string() : Fold(head + ":" + value);
        if (line) lines[line->Line] = std::move(written);
        else if (!written.empty()) additions.push_back(std::move(written));
    }

    std::string last = std::move(lines.back());
    lines.pop_back();
    for (auto& addition : additions) lines.push_back(std::move(addition));
    lines.push_back(std::move(last));
    return Joined(lines);
}

std::string ContactCard::Export() const {
    const std::string text = Original ? *Original
                                      : "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + NewGuidHex() + "\r\nEND:VCARD";
    return Patch(Parse(text), text, *this);
}

std::string ContactCard::ToString() const {
    std::string fields;
    for (const auto& [key, value] : *Fields) fields += (fields.empty() ? "" : ", ") + key + " = " + value;
    return "ContactCard { Fields = { " + fields + " }, Url = " + OptionalText(Url) + ", ETag = " +
           OptionalText(ETag) + ", Original = " + OptionalText(Original) + ", Summary = " + Summary() +
           ", FullName = " + FullName() + ", Display = " + Display() + " }";
}

nlohmann::ordered_json ContactCard::ToJson() const {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const auto& [key, value] : *Fields) fields[key] = value;
    return nlohmann::ordered_json{{"Fields", std::move(fields)}, {"Url", OptionalJson(Url)},
                                  {"ETag", OptionalJson(ETag)},   {"Original", OptionalJson(Original)},
                                  {"Summary", Summary()},         {"FullName", FullName()},
                                  {"Display", Display()}};
}

ContactCard ContactCard::FromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) throw InvalidDataException();
    ContactFields fields;
    if (const auto found = json.find("Fields"); found != json.end() && !found->is_null()) {
        if (!found->is_object()) throw InvalidDataException();
        for (const auto& [key, value] : found->items()) {
            if (!value.is_string()) throw InvalidDataException();
            fields.Set(key, value.get<std::string>());
        }
    }
    return ContactCard(std::move(fields), OptionalFromJson(json, "Url"), OptionalFromJson(json, "ETag"),
                       OptionalFromJson(json, "Original"));
}

}  // namespace tarnwick
