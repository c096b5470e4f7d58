// The vault JSON of the device identity and the device state.
#include "base/Encoding.h"
#include "cloud/VaultJson.h"

namespace tarnwick::vault_json {
namespace {

void Secret(JsonWriter& w, const SecretBytes& bytes) {
    std::string text = Base64Encode(bytes.span());
    w.String(text);
    Wipe(text);
}

SecretBytes ReadSecret(const JsonFields& f, std::string_view name) {
    auto bytes = f.OptBase64(name);
    return bytes ? SecretBytes(std::move(*bytes)) : SecretBytes();
}

}  // namespace

void Write(JsonWriter& w, const DeviceIdentity& v) {
    w.BeginObject();
    w.Name("Space"); w.String(v.Space);
    w.Name("Id"); w.String(v.Id);
    w.Name("Name"); w.String(v.Name);
    w.Name("Token"); Secret(w, v.Token);
    w.Name("Key"); Secret(w, v.Key);
    w.Name("Server"); w.Number(static_cast<std::int32_t>(v.Server));
    w.EndObject();
}

void Write(JsonWriter& w, const DeviceState& v) {
    w.BeginObject();
    w.Name("Identity");
    if (v.Identity) Write(w, *v.Identity);
    else w.Null();
    w.Name("Automatic"); w.Bool(v.Automatic);
    w.Name("Revision"); w.Number(v.Revision);
    w.Name("Baseline");
    if (v.Baseline) Write(w, *v.Baseline);
    else w.Null();
    w.Name("Publish"); w.Bool(v.Publish);
    w.Name("Signatures"); w.Bool(v.Signatures);
    w.Name("AwaitingSelection"); w.Bool(v.AwaitingSelection);
    w.Name("Parts"); Write(w, v.Parts);
    w.Name("SelectionVersion"); w.Number(v.SelectionVersion);
    w.Name("CompleteBackup"); w.Bool(v.CompleteBackup);
    w.Name("BaseAddress");
    if (v.BaseAddress) w.String(*v.BaseAddress);
    else w.Null();
    w.EndObject();
}

DeviceIdentity Read(const nlohmann::json& j, Tag<DeviceIdentity>) {
    const JsonFields f(j);
    DeviceIdentity id;
    id.Space = f.Text("Space");
    id.Id = f.Text("Id");
    id.Name = f.Text("Name");
    id.Token = ReadSecret(f, "Token");
    id.Key = ReadSecret(f, "Key");
    // Kept as read: an undefined kind is refused by the state check, not here.
    id.Server = static_cast<CloudServer>(f.Int32("Server"));
    return id;
}

DeviceState Read(const nlohmann::json& j, Tag<DeviceState>) {
    const JsonFields f(j);
    DeviceState s;
    if (const auto* identity = f.Find("Identity")) s.Identity = Read(*identity, Tag<DeviceIdentity>{});
    s.Automatic = f.Bool("Automatic");
    s.Revision = f.Int64("Revision");
    if (const auto* baseline = f.Find("Baseline")) s.Baseline = Read(*baseline, Tag<CloudAppearance>{});
    s.Publish = f.Bool("Publish");
    s.Signatures = f.Bool("Signatures");
    s.AwaitingSelection = f.Bool("AwaitingSelection");
    // Absent members take 0 like every other, the default selection included.
    s.Parts = static_cast<SyncParts>(f.Int32("Parts"));
    s.SelectionVersion = f.Int32("SelectionVersion");
    s.CompleteBackup = f.Bool("CompleteBackup");
    s.BaseAddress = f.OptText("BaseAddress");
    return s;
}

}  // namespace tarnwick::vault_json
