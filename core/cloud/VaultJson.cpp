#include "cloud/VaultJson.h"

namespace tarnwick::vault_json {
namespace {

using json = nlohmann::json;

void OptString(JsonWriter& w, const std::optional<std::string>& v) {
    if (v) w.String(*v);
    else w.Null();
}

template <class T>
void Opt(JsonWriter& w, const std::optional<T>& v) {
    if (v) Write(w, *v);
    else w.Null();
}

template <class T>
T ReadOrDefault(const JsonFields& f, std::string_view name) {
    return OptRead<T>(f, name).value_or(T{});
}

}  // namespace

void Write(JsonWriter& w, const std::string& v) { w.String(v); }

void Write(JsonWriter& w, const TextList& v) {
    w.BeginArray();
    for (const auto& item : v) w.String(item);
    w.EndArray();
}

void Write(JsonWriter& w, const TextMap& v) {
    w.BeginObject();
    for (const auto& [key, value] : v) {
        w.Name(key);
        w.String(value);
    }
    w.EndObject();
}

void Write(JsonWriter& w, const CloudEndpoint& v) {
    w.BeginObject();
    w.Name("Host"); w.String(v.Host);
    w.Name("Port"); w.Number(v.Port);
    w.Name("StartTls"); w.Bool(v.StartTls);
    w.Name("Login"); w.String(v.Login);
    w.EndObject();
}

void Write(JsonWriter& w, const CloudSignature& v) {
    w.BeginObject();
    w.Name("Text"); w.String(v.Text);
    w.Name("Html"); w.String(v.Html);
    w.Name("UseHtml"); w.Bool(v.UseHtml);
    w.Name("NewMessages"); w.Bool(v.NewMessages);
    w.Name("Replies"); w.Bool(v.Replies);
    w.EndObject();
}

void Write(JsonWriter& w, const CloudAppearance& v) {
    w.BeginObject();
    w.Name("Compact"); w.Bool(v.Compact);
    w.Name("Preview"); w.Bool(v.Preview);
    w.Name("Initials"); w.Bool(v.Initials);
    w.Name("ReadDelay"); w.Number(v.ReadDelay);
    w.EndObject();
}

void Write(JsonWriter& w, const CloudAccount& v) {
    w.BeginObject();
    w.Name("Id"); w.String(v.Id);
    w.Name("Address"); w.String(v.Address);
    w.Name("Label"); w.String(v.Label);
    w.Name("Color"); w.String(v.Color);
    w.Name("Pop"); w.Bool(v.Pop);
    w.Name("Incoming"); Write(w, v.Incoming);
    w.Name("Outgoing"); Write(w, v.Outgoing);
    w.Name("Signature"); Opt(w, v.Signature);
    w.Name("IncomingSecret"); OptString(w, v.IncomingSecret);
    w.Name("OutgoingSecret"); OptString(w, v.OutgoingSecret);
    w.EndObject();
}

void Write(JsonWriter& w, const std::vector<CloudAccount>& v) {
    w.BeginArray();
    for (const auto& account : v) Write(w, account);
    w.EndArray();
}

void Write(JsonWriter& w, const CloudSettings& v) {
    w.BeginObject();
    w.Name("Schema"); w.Number(v.Schema);
    w.Name("Accounts"); Opt(w, v.Accounts);
    w.Name("Appearance"); Opt(w, v.Appearance);
    w.Name("Publisher"); OptString(w, v.Publisher);
    w.Name("PendingKeys"); Opt(w, v.PendingKeys);
    w.Name("MergeOrigins"); Opt(w, v.MergeOrigins);
    w.Name("DeletionGuards"); Opt(w, v.DeletionGuards);
    w.Name("PendingContactTrash"); Opt(w, v.PendingContactTrash);
    w.Name("Records"); Opt(w, v.Records);
    w.Name("OrganizerRoot"); OptString(w, v.OrganizerRoot);
    w.Name("RemovedKeys"); Opt(w, v.RemovedKeys);
    w.Name("ReuseAccounts"); w.Bool(v.ReuseAccounts);
    w.Name("CompleteReplica"); w.Bool(v.CompleteReplica);
    w.EndObject();
}

std::string Read(const json& j, Tag<std::string>) { return JsonFields::AsText(j); }

TextList Read(const json& j, Tag<TextList>) {
    if (!j.is_array()) throw JsonException();
    TextList out;
    out.reserve(j.size());
    // A null element of a text array stays a text: the empty one.
    for (const json& item : j) out.push_back(item.is_null() ? std::string() : JsonFields::AsText(item));
    return out;
}

TextMap Read(const json& j, Tag<TextMap>) {
    if (!j.is_object()) throw JsonException();
    TextMap out;
    for (const auto& [key, value] : j.items())
        out.emplace(key, value.is_null() ? std::string() : JsonFields::AsText(value));
    return out;
}

CloudEndpoint Read(const json& j, Tag<CloudEndpoint>) {
    const JsonFields f(j);
    return {f.Text("Host"), f.Int32("Port"), f.Bool("StartTls"), f.Text("Login")};
}

CloudSignature Read(const json& j, Tag<CloudSignature>) {
    const JsonFields f(j);
    return {f.Text("Text"), f.Text("Html"), f.Bool("UseHtml"), f.Bool("NewMessages"), f.Bool("Replies")};
}

CloudAppearance Read(const json& j, Tag<CloudAppearance>) {
    const JsonFields f(j);
    return {f.Bool("Compact"), f.Bool("Preview"), f.Bool("Initials"), f.Int32("ReadDelay")};
}

CloudAccount Read(const json& j, Tag<CloudAccount>) {
    const JsonFields f(j);
    CloudAccount a;
    a.Id = f.Guid("Id");
    a.Address = f.Text("Address");
    a.Label = f.Text("Label");
    a.Color = f.Text("Color");
    a.Pop = f.Bool("Pop");
    a.Incoming = ReadOrDefault<CloudEndpoint>(f, "Incoming");
    a.Outgoing = ReadOrDefault<CloudEndpoint>(f, "Outgoing");
    a.Signature = OptRead<CloudSignature>(f, "Signature");
    a.IncomingSecret = f.OptText("IncomingSecret");
    a.OutgoingSecret = f.OptText("OutgoingSecret");
    return a;
}

std::vector<CloudAccount> Read(const json& j, Tag<std::vector<CloudAccount>>) {
    if (!j.is_array()) throw JsonException();
    std::vector<CloudAccount> out;
    out.reserve(j.size());
    for (const json& item : j) out.push_back(item.is_null() ? CloudAccount{} : Read(item, Tag<CloudAccount>{}));
    return out;
}

CloudSettings Read(const json& j, Tag<CloudSettings>) {
    const JsonFields f(j);
    CloudSettings s;
    s.Schema = f.Int32("Schema");
    s.Accounts = OptRead<std::vector<CloudAccount>>(f, "Accounts");
    s.Appearance = OptRead<CloudAppearance>(f, "Appearance");
    s.Publisher = f.OptText("Publisher");
    s.PendingKeys = OptRead<TextList>(f, "PendingKeys");
    s.MergeOrigins = OptRead<TextMap>(f, "MergeOrigins");
    s.DeletionGuards = OptRead<TextMap>(f, "DeletionGuards");
    s.PendingContactTrash = OptRead<TextMap>(f, "PendingContactTrash");
    s.Records = OptRead<TextMap>(f, "Records");
    s.OrganizerRoot = f.OptText("OrganizerRoot");
    s.RemovedKeys = OptRead<TextList>(f, "RemovedKeys");
    s.ReuseAccounts = f.Bool("ReuseAccounts");
    s.CompleteReplica = f.Bool("CompleteReplica");
    return s;
}

}  // namespace tarnwick::vault_json
