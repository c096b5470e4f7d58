#pragma once
// The JSON contract of the vault: the settings records, record keys (arrays of texts) and record maps,
// the records the settings carry as texts (contact cards, paused accounts) and the files written with
// it (device state, backup plan). Names are the member names as declared, matched with letter case;
// output is compact and escaped by JsonWriter; input follows VaultJsonReader's rules; absent
// members read as null, false or 0. A type outside the contract has no Serialize/Parse and does not
// build; asked for at run time (Info), it is InvalidDataException "Type de données du coffre inconnu.".
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "cloud/BackupSchedule.h"
#include "cloud/CloudSettings.h"
#include "cloud/DeviceState.h"
#include "cloud/PausedAccounts.h"
#include "cloud/SyncParts.h"
#include "contacts/ContactCard.h"
#include "cloud/VaultJsonReader.h"
#include "text/JsonWriter.h"

namespace tarnwick {

namespace vault_json {
// One overload per type of the contract: writes a value / reads one from a non-null JSON value.
void Write(JsonWriter& w, const CloudEndpoint& v);
void Write(JsonWriter& w, const CloudSignature& v);
void Write(JsonWriter& w, const CloudAppearance& v);
void Write(JsonWriter& w, const CloudAccount& v);
void Write(JsonWriter& w, const CloudSettings& v);
void Write(JsonWriter& w, const TextList& v);
void Write(JsonWriter& w, const TextMap& v);
void Write(JsonWriter& w, const std::vector<CloudAccount>& v);
void Write(JsonWriter& w, const std::string& v);
void Write(JsonWriter& w, const DeviceIdentity& v);
void Write(JsonWriter& w, const DeviceState& v);
// Cards: Fields, Url, ETag, Original, then the computed Summary, FullName and Display (never read).
void Write(JsonWriter& w, const ContactCard& v);
void Write(JsonWriter& w, const PausedAccounts& v);
void Write(JsonWriter& w, const BackupSchedule& v);
void Write(JsonWriter& w, const BackupSchedule::Plan& v);
void Write(JsonWriter& w, SyncParts v);

template <class T>
struct Tag {};
CloudEndpoint Read(const nlohmann::json& j, Tag<CloudEndpoint>);
CloudSignature Read(const nlohmann::json& j, Tag<CloudSignature>);
CloudAppearance Read(const nlohmann::json& j, Tag<CloudAppearance>);
CloudAccount Read(const nlohmann::json& j, Tag<CloudAccount>);
CloudSettings Read(const nlohmann::json& j, Tag<CloudSettings>);
TextList Read(const nlohmann::json& j, Tag<TextList>);
TextMap Read(const nlohmann::json& j, Tag<TextMap>);
std::vector<CloudAccount> Read(const nlohmann::json& j, Tag<std::vector<CloudAccount>>);
std::string Read(const nlohmann::json& j, Tag<std::string>);
DeviceIdentity Read(const nlohmann::json& j, Tag<DeviceIdentity>);
DeviceState Read(const nlohmann::json& j, Tag<DeviceState>);
ContactCard Read(const nlohmann::json& j, Tag<ContactCard>);
PausedAccounts Read(const nlohmann::json& j, Tag<PausedAccounts>);
BackupSchedule Read(const nlohmann::json& j, Tag<BackupSchedule>);
BackupSchedule::Plan Read(const nlohmann::json& j, Tag<BackupSchedule::Plan>);
SyncParts Read(const nlohmann::json& j, Tag<SyncParts>);

// The member read as T; none when it is absent or null.
template <class T>
std::optional<T> OptRead(const JsonFields& f, std::string_view name) {
    const nlohmann::json* v = f.Find(name);
    if (!v) return std::nullopt;
    return Read(*v, Tag<T>{});
}
}  // namespace vault_json

// What the contract knows of one of its types: the name it goes by and the JSON form of its values.
struct VaultJsonType {
    enum class Kind { Object, Array, Number, Literal, String };
    std::string_view Name;
    Kind Form;
};

class VaultJson {
    // Documents may carry passwords, tokens and keys: the parsed tree's texts are wiped on every exit.
    struct WipeOnExit {
        nlohmann::json& tree;
        ~WipeOnExit() { VaultJsonReader::WipeTexts(tree); }
    };

public:
    // The entry of a covered type, the same one on every call; another type: InvalidDataException
    // "Type de données du coffre inconnu.".
    static const VaultJsonType& Info(std::type_index type);
    template <class T>
    static const VaultJsonType& Info() {
        return Info(typeid(T));
    }

    template <class T>
    static std::string Serialize(const T& value);
    template <class T>
    static std::string Serialize(const std::optional<T>& value);

    // nullopt for the JSON literal null; JsonException for malformed JSON or a wrong member type.
    template <class T>
    static std::optional<T> Deserialize(std::string_view json) {
        nlohmann::json tree = VaultJsonReader::Parse(json);
        WipeOnExit wipe{tree};
        if (tree.is_null()) return std::nullopt;
        return vault_json::Read(tree, vault_json::Tag<T>{});
    }

    // Reads back a record value or record key: the literal null is an InvalidDataException.
    template <class T>
    static T Parse(std::string_view json) {
        auto value = Deserialize<T>(json);
        if (!value) throw InvalidDataException();
        return std::move(*value);
    }
};


template <class T>
std::string VaultJson::Serialize(const T& value) {
    JsonWriter w;
    vault_json::Write(w, value);
    return w.Take();
}

template <class T>
std::string VaultJson::Serialize(const std::optional<T>& value) {
    if (!value) return "null";
    return Serialize(*value);
}

}  // namespace tarnwick
