/*
 * Converts the records of the cloud protocol between C++ values, JSON and a readable text form,
 * and reads the device list. For a request, the calling code fills a record and sends the dump of
 * ToJson; for an answer, it parses the body and hands the result to FromJson, which looks members
 * up through ProtocolFields. The text form is built separately by TextForm, so a change to a
 * record's members has to be made in ToJson, FromJson and, where the member may be shown,
 * ToString. The functions share no mutable state and can be called in any order.
 */
#include "cloud/CloudDeviceRecords.h"

#include "base/Encoding.h"
#include "base/Errors.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

// Keeps absent and empty apart: no value gives JSON null, while a present value of zero bytes
// gives the string "".
nlohmann::json OptBase64(const std::optional<Bytes>& bytes) {
    return bytes ? nlohmann::json(Base64Encode(*bytes)) : nlohmann::json(nullptr);
}

// The text form of records: "Type { Member = value, ... }".
class TextForm {
public:
    // Copies the type name, so the view need not outlive the call. The Add methods return the same
    // object, which lets a whole record be written as one chained expression on a temporary.
    explicit TextForm(std::string_view type) : text_(type) { text_ += " { "; }
    TextForm& Add(std::string_view name, std::string_view value) {
        // The separator goes before every member but the first. A device with Id "7" and Name
        // "Desk" becomes "DeviceInfo { Id = 7, Name = Desk }". Values are appended without quoting
        // or escaping, so the result is for reading, not for parsing back.
        if (!first_) text_ += ", ";
        first_ = false;
        text_.append(name).append(" = ").append(value);
        return *this;
    }
    TextForm& AddOptional(std::string_view name, const std::optional<std::string>& value) {
        return Add(name, value ? std::string_view(*value) : std::string_view("null"));
    }
    TextForm& AddBool(std::string_view name, bool value) { return Add(name, value ? "true" : "false"); }
    // The temporary string lives until Add has returned, and Add copies the text, so passing it as
    // a view leaves nothing dangling.
    TextForm& AddNumber(std::string_view name, std::int64_t value) { return Add(name, std::to_string(value)); }
    // Bytes are shown by their length only.
    TextForm& AddBytes(std::string_view name, const std::optional<Bytes>& value) {
        return Add(name, value ? std::to_string(value->size()) + " bytes" : std::string("null"));
    }
    // Returns a new string by value, which stays valid after the temporary TextForm at the head of
    // the chain is gone.
    std::string Done() { return text_ + " }"; }

private:
    std::string text_;
    bool first_ = true;
};

// A fixed text, so neither the length of a secret nor whether it is empty shows.
constexpr std::string_view kMasked = "[masqué]";

}  // namespace

// ---- MailChallenge, VerifiedMail, DeviceInfo

nlohmann::json MailChallenge::ToJson() const {
    return {{"ticket", Ticket}, {"marker", Marker}, {"accessVersion", AccessVersion}};
}
MailChallenge MailChallenge::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    // The values initialise the struct by position, in declaration order. Swapping two members of
    // the same type, here or in the other FromJson methods, still compiles and silently exchanges
    // their contents.
    return {f.Text("ticket"), f.Text("marker"), f.Int32("accessVersion")};
}
std::string MailChallenge::ToString() const {
    return TextForm("MailChallenge").Add("Ticket", Ticket).Add("Marker", Marker).AddNumber("AccessVersion", AccessVersion).Done();
}

nlohmann::json VerifiedMail::ToJson() const { return {{"grant", Grant}, {"wrapped", OptBase64(Wrapped)}}; }
VerifiedMail VerifiedMail::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    // A null Wrapped has a meaning that must survive reading: FinishVerification then creates a
    // new vault key, whereas a present value is unwrapped with the recovery code.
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
    // A null Wrapped is accepted at this point because only Join needs it; Join itself refuses a
    // missing value or one of the wrong size.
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
    // Unlike the text form, this JSON carries the grant and the password in clear, so it cannot
    // stand in for ToString in a log.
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
    // Wrapped is not optional in this record, so a null or missing member is read as zero bytes
    // and is written back as "" rather than null.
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
    // OptText keeps a device name that was not given distinct from an empty one.
    return {f.Text("proof"), f.OptText("device"), f.Text("hash")};
}
std::string JoinRequest::ToString() const {
    return TextForm("JoinRequest").Add("Proof", Proof).AddOptional("Device", Device).Add("Hash", Hash).Done();
}

}  // namespace cloud_device

std::vector<DeviceInfo> ReadDeviceList(std::string_view body) {
    const nlohmann::json doc = ProtocolJson::Parse(body);
    const nlohmann::json* list = &doc;
    // The pointer moves from the whole document to its "devices" member, so both accepted shapes
    // share the code below. A body of null is neither object nor array and is refused by the next
    // check.
    if (doc.is_object()) list = ProtocolFields(doc).Find("devices");
    if (!list || !list->is_array()) throw InvalidDataException();
    std::vector<DeviceInfo> devices;
    // The order of the answer and any duplicates are kept, and an empty array gives an empty
    // vector. One unusable entry throws out of the loop, so no partial list is returned.
    for (const auto& item : *list) devices.push_back(DeviceInfo::FromJson(item));
    return devices;
}

}  // namespace tarnwick
