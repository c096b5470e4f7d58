#include "cloud/DeviceStore.h"

#include "base/Errors.h"
#include "base/Files.h"
#include "cloud/CloudLabels.h"
#include "cloud/VaultJson.h"
#include "keys/DeviceProtection.h"

namespace tarnwick {
namespace {

std::span<const std::uint8_t> Purpose() {
    return {reinterpret_cast<const std::uint8_t*>(cloud_labels::kDeviceState.data()), cloud_labels::kDeviceState.size()};
}

bool Blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

struct WipedText {
    std::string text;
    ~WipedText() { Wipe(text); }
};

// Version 0 files followed the first category scheme: categories split off later are added to the
// ones they came from, so an upgraded device keeps synchronising what it did before.
SyncParts UpgradedParts(const DeviceState& state, std::string_view json) {
    nlohmann::json tree = VaultJsonReader::Parse(json);
    const bool hasParts = tree.is_object() && tree.contains("Parts");
    VaultJsonReader::WipeTexts(tree);
    SyncParts parts = hasParts ? state.Parts : SyncParts::All;
    if (Has(parts, SyncParts::MailRules))
        parts = parts | SyncParts::Notifications | SyncParts::CheckFrequency | SyncParts::Signatures;
    if (Has(parts, SyncParts::Calendars)) parts = parts | SyncParts::Hidden;
    return parts;
}

}  // namespace

bool DeviceStore::Validate(const DeviceState& state) {
    if (!state.Identity) return false;
    const DeviceIdentity& id = *state.Identity;
    return id.Token.size() == 32 && id.Key.size() == 32 && !Blank(id.Space) && !Blank(id.Id) &&
           IsCloudServer(static_cast<std::int32_t>(id.Server)) && state.Revision >= 0 && Bits(state.Parts) >= 0 &&
           Bits(state.Parts) <= Bits(SyncParts::All);
}

std::filesystem::path DeviceStore::PathFor(const std::filesystem::path& profileDirectory, CloudServer server) {
    return profileDirectory / (server == CloudServer::Hosted ? kHostedFile : kLocalFile);
}

std::optional<DeviceState> DeviceStore::Load(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    const std::string blob = ReadAllText(path);
    Bytes plain = DeviceProtection::Unprotect(
        std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()), Purpose());
    WipedText json{std::string(plain.begin(), plain.end())};
    Wipe(plain);
    return Read(json.text);
}

DeviceState DeviceStore::Read(std::string_view json) {
    auto state = VaultJson::Deserialize<DeviceState>(json);
    if (!state) throw InvalidDataException();
    if (!Validate(*state)) throw InvalidDataException("Identité Cloud invalide.");
    if (state->SelectionVersion == DeviceState::kSelectionVersion) return *state;
    if (state->SelectionVersion != 0) throw InvalidDataException();
    state->Parts = UpgradedParts(*state, json);
    state->SelectionVersion = DeviceState::kSelectionVersion;
    return *state;
}

void DeviceStore::Save(const std::filesystem::path& path, const DeviceState& state) {
    if (!Validate(state)) throw InvalidDataException("Identité Cloud invalide.");
    DeviceState copy = state;
    copy.SelectionVersion = DeviceState::kSelectionVersion;
    WipedText json{VaultJson::Serialize(copy)};
    const Bytes blob = DeviceProtection::Protect(
        std::span(reinterpret_cast<const std::uint8_t*>(json.text.data()), json.text.size()), Purpose());
    // Written beside the target, flushed (file and folder), then moved over it in one step; a failure
    // at any point removes the temporary file and leaves the old state file as it was.
    WriteAtomic(path, std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

}  // namespace tarnwick
