#include "cloud/CloudDeviceRecords.h"

#include "base/Encoding.h"
#include "base/Errors.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

nlohmann::json OptBase64(const std::optional<Bytes>& bytes) {
    return bytes ? nlohmann::json(Base64Encode(*bytes)) : nlohmann::json(nullptr);
}

// The text form of records: "Type { Member = value, ... }".
class TextForm {
public:
    explicit TextForm(std::string_view type) : text_(type) { text_ += " { "; }
    TextForm& Add(std::string_view name, std::string_view value) {
        if (!first_) text_ += ", ";
        first_ = false;
        text_.append(name).append(" = ").append(value);
        return *this;
    }
    TextForm& AddOptional(std::string_view name, const std::optional<std::string>& value) {
        return Add(name, value ? std::string_view(*value) : std::string_view("null"));
    }
    TextForm& AddBool(std::string_view name, bool value) { return Add(name, value ? "true" : "false"); }
    TextForm& AddNumber(std::string_view name, std::int64_t value) { return Add(name, std::to_string(value)); }
    // Bytes are shown by their length only.
    TextForm& AddBytes(std::string_view name, const std::optional<Bytes>& value) {
        return Add(name, value ? std::to_string(value->size()) + " bytes" : std::string("null"));
    }
    std::string Done() { return text_ + " }"; }

private:
    std::string text_;
    bool first_ = true;
};

constexpr std::string_view kMasked = "[masqué]";

}  // namespace

// ---- MailChallenge, VerifiedMail, DeviceInfo

nlohmann::json MailChallenge::ToJson() const {
    return {{"ticket", Ticket}, {"marker", Marker}, {"accessVersion", AccessVersion}};
}
MailChallenge MailChallenge::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("ticket"), f.Text("marker"), f.Int32("accessVersion")};
}
std::string MailChallenge::ToString() const {
    return TextForm("MailChallenge").Add("Ticket", Ticket).Add("Marker", Marker).AddNumber("AccessVersion", AccessVersion).Done();
}

nlohmann::json VerifiedMail::ToJson() const { return {{"grant", Grant}, {"wrapped", OptBase64(Wrapped)}}; }
VerifiedMail VerifiedMail::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("grant"), f.OptBytes("wrapped")};
}
std::string VerifiedMail::ToString() const {
    return TextForm("VerifiedMail").Add("Grant", kMasked).AddBytes("Wrapped", Wrapped).Done();
}

nlohmann::json DeviceInfo::ToJson() const { return {{"id", Id}, {"name", Name}}; }
DeviceInfo DeviceInfo::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("id"), f.Text("name")};
}
std::string DeviceInfo::ToString() const { return TextForm("DeviceInfo").Add("Id", Id).Add("Name", Name).Done(); }

namespace cloud_device {

nlohmann::json RegistrationRequest::ToJson() const { return {{"name", Name}, {"device", Device}, {"hash", Hash}}; }
RegistrationRequest RegistrationRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("name"), f.Text("device"), f.Text("hash")};
}
std::string RegistrationRequest::ToString() const {
    return TextForm("RegistrationRequest").Add("Name", Name).Add("Device", Device).Add("Hash", Hash).Done();
}

nlohmann::json Created::ToJson() const {
    return {{"space", Space}, {"id", Id}, {"name", Name}, {"wrapped", OptBase64(Wrapped)}};
}
Created Created::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("space"), f.Text("id"), f.Text("name"), f.OptBytes("wrapped")};
}
std::string Created::ToString() const {
    return TextForm("Created").Add("Space", Space).Add("Id", Id).Add("Name", Name).AddBytes("Wrapped", Wrapped).Done();
}

nlohmann::json StartVerificationRequest::ToJson() const { return {{"email", Email}, {"recover", Recover}}; }
StartVerificationRequest StartVerificationRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("email"), f.Bool("recover")};
}
std::string StartVerificationRequest::ToString() const {
    return TextForm("StartVerificationRequest").Add("Email", Email).AddBool("Recover", Recover).Done();
}

nlohmann::json VerifyCodeRequest::ToJson() const { return {{"ticket", Ticket}, {"code", Code}}; }
VerifyCodeRequest VerifyCodeRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("ticket"), f.Text("code")};
}
std::string VerifyCodeRequest::ToString() const {
    return TextForm("VerifyCodeRequest").Add("Ticket", Ticket).Add("Code", kMasked).Done();
}

nlohmann::json FinishVerificationRequest::ToJson() const {
    return {{"grant", Grant},   {"password", Password},        {"device", Device}, {"hash", Hash},
            {"wrapped", OptBase64(Wrapped)}, {"proof", Proof}, {"reset", Reset}};
}
FinishVerificationRequest FinishVerificationRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("grant"), f.Text("password"), f.Text("device"), f.Text("hash"),
            f.OptBytes("wrapped"), f.Text("proof"), f.Bool("reset")};
}
std::string FinishVerificationRequest::ToString() const { return "FinishVerificationRequest"; }

nlohmann::json InviteRequest::ToJson() const { return {{"proof", Proof}, {"wrapped", Base64Encode(Wrapped)}}; }
InviteRequest InviteRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("proof"), f.OptBytes("wrapped").value_or(Bytes())};
}
std::string InviteRequest::ToString() const {
    return TextForm("InviteRequest").Add("Proof", Proof).AddBytes("Wrapped", Wrapped).Done();
}

nlohmann::json ReadyRequest::ToJson() const { return {{"proof", Proof}}; }
ReadyRequest ReadyRequest::FromJson(const nlohmann::json& json) { return {ProtocolFields(json).Text("proof")}; }
std::string ReadyRequest::ToString() const { return TextForm("ReadyRequest").Add("Proof", Proof).Done(); }

nlohmann::json JoinRequest::ToJson() const {
    return {{"proof", Proof}, {"device", Device ? nlohmann::json(*Device) : nlohmann::json(nullptr)}, {"hash", Hash}};
}
JoinRequest JoinRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("proof"), f.OptText("device"), f.Text("hash")};
}
std::string JoinRequest::ToString() const {
    return TextForm("JoinRequest").Add("Proof", Proof).AddOptional("Device", Device).Add("Hash", Hash).Done();
}

}  // namespace cloud_device

std::vector<DeviceInfo> ReadDeviceList(std::string_view body) {
    const nlohmann::json doc = ProtocolJson::Parse(body);
    const nlohmann::json* list = &doc;
    if (doc.is_object()) list = ProtocolFields(doc).Find("devices");
    if (!list || !list->is_array()) throw InvalidDataException();
    std::vector<DeviceInfo> devices;
    for (const auto& item : *list) devices.push_back(DeviceInfo::FromJson(item));
    return devices;
}

// ---- The settings vault and its blocks

namespace cloud_device {
namespace {

nlohmann::json OptText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::optional<std::int32_t> OptInt32(const ProtocolFields& f, std::string_view name) {
    const std::optional<std::int64_t> value = f.OptInt64(name);
    if (!value) return std::nullopt;
    return JsonFields::ToInt32(*value);
}

std::optional<bool> OptBool(const ProtocolFields& f, std::string_view name) {
    if (!f.Find(name)) return std::nullopt;
    return f.Bool(name);
}

std::string OptNumberText(const std::optional<std::int32_t>& value) {
    return value ? std::to_string(*value) : std::string("null");
}

}  // namespace

nlohmann::json Manifest::ToJson() const { return {{"id", Id}, {"length", Length}, {"digest", OptBase64(Digest)}}; }
Manifest Manifest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("id"), f.Int32("length"), f.OptBytes("digest")};
}
std::string Manifest::ToString() const {
    return TextForm("Manifest").Add("Id", Id).AddNumber("Length", Length).AddBytes("Digest", Digest).Done();
}

nlohmann::json Envelope::ToJson() const {
    nlohmann::json patches = nullptr;
    if (Patches) {
        patches = nlohmann::json::array();
        for (const auto& patch : *Patches) patches.push_back(Base64Encode(patch));
    }
    return {{"revision", Revision},
            {"data", OptBase64(Data)},
            {"start", Start},
            {"patches", std::move(patches)},
            {"budget", Budget},
            {"receipts", Receipts},
            {"blockLimit", BlockLimit},
            {"large", Large},
            {"checkpoint", Checkpoint ? Checkpoint->ToJson() : nlohmann::json(nullptr)},
            {"storage", Storage ? Storage->ToJson() : nlohmann::json(nullptr)},
            {"detached", Detached},
            {"canDetach", CanDetach},
            {"activated", Activated},
            {"organizerV2", OrganizerV2}};
}
Envelope Envelope::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    Envelope envelope;
    envelope.Revision = f.Int64("revision");
    envelope.Data = f.OptBytes("data");
    envelope.Start = f.Int64("start");
    if (const nlohmann::json* list = f.Find("patches")) {
        if (!list->is_array()) throw JsonException();
        envelope.Patches.emplace();
        for (const auto& item : *list) {
            if (!item.is_string()) throw JsonException();
            envelope.Patches->push_back(JsonFields::FromBase64(item.get<std::string>()));
        }
    }
    envelope.Budget = f.Int32("budget");
    envelope.Receipts = f.Bool("receipts");
    envelope.BlockLimit = f.Int32("blockLimit");
    envelope.Large = f.Bool("large");
    if (const nlohmann::json* checkpoint = f.Find("checkpoint")) envelope.Checkpoint = Manifest::FromJson(*checkpoint);
    if (const nlohmann::json* storage = f.Find("storage")) {
        const ProtocolFields s(*storage);
        const nlohmann::json* quota = s.Find("quota");
        envelope.Storage = CloudStorage{quota ? StorageQuota::FromJson(*quota) : StorageQuota{}, s.Bool("objects")};
    }
    envelope.Detached = f.Bool("detached");
    envelope.CanDetach = f.Bool("canDetach");
    envelope.Activated = f.Int64("activated");
    envelope.OrganizerV2 = f.Bool("organizerV2");
    return envelope;
}
std::string Envelope::ToString() const {
    return TextForm("Envelope")
        .AddNumber("Revision", Revision)
        .AddBytes("Data", Data)
        .AddNumber("Start", Start)
        .Add("Patches", Patches ? std::to_string(Patches->size()) + " patches" : std::string("null"))
        .AddNumber("Budget", Budget)
        .AddBool("Receipts", Receipts)
        .AddNumber("BlockLimit", BlockLimit)
        .AddBool("Large", Large)
        .Add("Checkpoint", Checkpoint ? Checkpoint->ToString() : std::string("null"))
        .Add("Storage", Storage ? Storage->ToJson().dump() : std::string("null"))
        .AddBool("Detached", Detached)
        .AddBool("CanDetach", CanDetach)
        .AddNumber("Activated", Activated)
        .AddBool("OrganizerV2", OrganizerV2)
        .Done();
}

nlohmann::json SettingsRequest::ToJson() const {
    return {{"revision", Revision}, {"operation", Operation}, {"data", Base64Encode(Data)}, {"accounts", Accounts},
            {"root", OptText(Root)}};
}
SettingsRequest SettingsRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Int64("revision"), f.Text("operation"), f.OptBytes("data").value_or(Bytes()), f.Int32("accounts"),
            f.OptText("root")};
}
std::string SettingsRequest::ToString() const {
    return TextForm("SettingsRequest")
        .AddNumber("Revision", Revision)
        .Add("Operation", Operation)
        .AddBytes("Data", Data)
        .AddNumber("Accounts", Accounts)
        .AddOptional("Root", Root)
        .Done();
}

nlohmann::json RecoveryRequest::ToJson() const {
    return {{"revision", Revision}, {"operation", Operation}, {"digest", Base64Encode(Digest)}};
}
RecoveryRequest RecoveryRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Int64("revision"), f.Text("operation"), f.OptBytes("digest").value_or(Bytes())};
}
std::string RecoveryRequest::ToString() const {
    return TextForm("RecoveryRequest").AddNumber("Revision", Revision).Add("Operation", Operation).AddBytes("Digest", Digest).Done();
}

nlohmann::json Receipt::ToJson() const {
    return {{"committed", Committed ? nlohmann::json(*Committed) : nlohmann::json(nullptr)}};
}
Receipt Receipt::FromJson(const nlohmann::json& json) { return {OptBool(ProtocolFields(json), "committed")}; }
std::string Receipt::ToString() const {
    return TextForm("Receipt").Add("Committed", Committed ? (*Committed ? "true" : "false") : "null").Done();
}

nlohmann::json BlockRequest::ToJson() const {
    return {{"root", OptText(Root)},
            {"accounts", Accounts ? nlohmann::json(*Accounts) : nlohmann::json(nullptr)},
            {"operation", Operation},
            {"revision", Revision},
            {"length", Length},
            {"digest", Base64Encode(Digest)}};
}
BlockRequest BlockRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.OptText("root"), OptInt32(f, "accounts"), f.Text("operation"), f.Int64("revision"), f.Int32("length"),
            f.OptBytes("digest").value_or(Bytes())};
}
std::string BlockRequest::ToString() const {
    return TextForm("BlockRequest")
        .AddOptional("Root", Root)
        .Add("Accounts", OptNumberText(Accounts))
        .Add("Operation", Operation)
        .AddNumber("Revision", Revision)
        .AddNumber("Length", Length)
        .AddBytes("Digest", Digest)
        .Done();
}

nlohmann::json Position::ToJson() const { return {{"next", Next ? nlohmann::json(*Next) : nlohmann::json(nullptr)}}; }
Position Position::FromJson(const nlohmann::json& json) { return {OptInt32(ProtocolFields(json), "next")}; }
std::string Position::ToString() const { return TextForm("Position").Add("Next", OptNumberText(Next)).Done(); }

nlohmann::json BlockData::ToJson() const { return {{"data", Base64Encode(Data)}}; }
BlockData BlockData::FromJson(const nlohmann::json& json) {
    return {ProtocolFields(json).OptBytes("data").value_or(Bytes())};
}
std::string BlockData::ToString() const { return TextForm("BlockData").AddBytes("Data", Data).Done(); }

}  // namespace cloud_device

}  // namespace tarnwick
