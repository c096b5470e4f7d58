// Creating, changing and deleting Microsoft Graph contacts. A creation whose answer is lost may or
// may not have made the contact, and Graph has no "transactionId" for contacts: every creation is
// reserved in the store under the fingerprint of its request, carries the reservation's operation id
// in a hidden named property (kCreationMark), and a second attempt of the same contact searches for
// that mark instead of posting again. What cannot be told apart is UnconfirmedCreation.
#include "graph/MicrosoftOrganizer.h"

#include "accounts/MicrosoftSession.h"
#include "base/Crypto.h"
#include "graph/GraphText.h"
#include "signin/ProviderHttp.h"
#include "store/AccountCache.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using graph::Blank;
using graph::kUrlPrefix;
using graph::Member;
using graph::Trimmed;

constexpr std::string_view kAddressKeys[] = {"EMAIL", "EMAIL#1", "EMAIL#2"};
constexpr std::string_view kCell = "TEL;TYPE=CELL";

std::optional<std::string_view> MemberOf(std::string_view key) {
    for (const auto& [field, member] : MicrosoftOrganizer::kCardFields)
        if (field == key) return member;
    return std::nullopt;
}

// 32 lower-case hexadecimal digits, as the mark's value.
std::string MarkValue(const Guid& operation) {
    std::string text = operation.ToString();
    std::erase(text, '-');
    return text;
}

// The same text, the same fields with the same values.
bool SameCard(const ContactCard& a, const ContactCard& b) {
    if (a.Original != b.Original || a.Fields->size() != b.Fields->size()) return false;
    for (const auto& [key, value] : *a.Fields) {
        const std::string* theirs = b.Fields->Find(key);
        if (theirs == nullptr || *theirs != value) return false;
    }
    return true;
}

// A POST refusal that proves nothing was made: the reservation is released and the failure passed on.
struct Released {
    HttpRequestException failure;
};

}  // namespace

bool MicrosoftOrganizer::SupportsCreation(const ContactCard& card) {
    for (const auto& [key, value] : *card.Fields) {
        if (Blank(value) || MemberOf(key) || key == "TEL") continue;
        if (std::find(std::begin(kAddressKeys), std::end(kAddressKeys), key) != std::end(kAddressKeys)) continue;
        if (key == "TEL:type" && value == kCell) continue;
        return false;
    }
    return true;
}

ordered_json MicrosoftOrganizer::CreationBody(const ContactCard& card) {
    if (!SupportsCreation(card) || card.Url || card.ETag || card.Original || Blank(card.Get("FN")))
        throw NotSupportedException();
    ordered_json body = ordered_json::object();
    for (const auto& [field, member] : kCardFields)
        if (const std::string& value = card.Get(field); !value.empty()) body[std::string(member)] = value;
    if (const std::string& mobile = card.Get("TEL"); !mobile.empty()) body["mobilePhone"] = mobile;
    ordered_json addresses = ordered_json::array();
    for (const std::string_view key : kAddressKeys)
        if (const std::string& value = card.Get(key); !value.empty()) addresses.push_back({{"address", value}});
    if (!addresses.empty()) body["emailAddresses"] = std::move(addresses);
    return body;
}

std::string MicrosoftOrganizer::MobileKey(const ContactCard& card) {
    if (card.Get("TEL:type") == kCell) return "TEL";
    if (!card.Fields->Contains("TEL")) return "TEL";
    for (std::size_t n = 1;; ++n) {
        std::string key = ContactCard::Key("TEL", n);
        if (!card.Fields->Contains(key)) return key;
    }
}

std::vector<json> MicrosoftOrganizer::Addresses(const json& contact) {
    const json* addresses = Member(contact, "emailAddresses");
    if (addresses == nullptr || addresses->is_null()) return {};
    if (!addresses->is_array()) throw JsonException();
    return std::vector<json>(addresses->begin(), addresses->end());
}

ordered_json MicrosoftOrganizer::EditedAddresses(const json& server, const ContactCard& edited) {
    const std::vector<json> current = Addresses(server);
    if (current.size() > 3) throw NotSupportedException();
    for (const json& address : current)
        if (Text(address, "address").empty()) throw NotSupportedException();
    ordered_json kept = ordered_json::array();
    for (std::size_t i = 0; i < std::max<std::size_t>(current.size(), 1); ++i) {
        const std::string key = ContactCard::Key("EMAIL", i);
        const std::string* value = edited.Fields->Find(key);
        if (value == nullptr) throw NotSupportedException();
        if (value->empty()) continue;
        if (i < current.size()) {
            ordered_json object = ordered_json::parse(current[i].dump());
            object["address"] = *value;
            kept.push_back(std::move(object));
        } else {
            kept.push_back({{"address", *value}});
        }
    }
    return kept;
}

void MicrosoftOrganizer::VerifyFields(const json& server, const ordered_json& body) {
    for (const auto& [member, value] : body.items()) {
        if (member == "emailAddresses") {
            std::vector<std::string> shown, sent;
            for (const json& address : Addresses(server)) shown.push_back(Text(address, "address"));
            for (const auto& address : value) sent.push_back(address.at("address").get<std::string>());
            if (shown != sent) throw InvalidDataException();
        } else if (!value.is_string() || Text(server, member) != Trimmed(value.get<std::string>())) {
            throw InvalidDataException();
        }
    }
}

std::pair<std::string, std::vector<DavEntry>> MicrosoftOrganizer::CreateContact(
    const AccountCache& store, int account, const ContactCard& card, std::stop_token stop, bool checkOnly,
    const std::optional<MicrosoftContactFolder>& folder) const {
    const ordered_json body = CreationBody(card);
    const std::string path = ContactsPath(folder);
    const std::string material = (folder ? path + "\n" : std::string()) +
                                 body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    const Sha256Digest fingerprint =
        Sha256(std::span(reinterpret_cast<const std::uint8_t*>(material.data()), material.size()));
    const auto& accounts = store.Accounts();
    if (account < 0 || static_cast<std::size_t>(account) >= accounts.size() ||
        !session_->Matches(accounts[static_cast<std::size_t>(account)]))
        throw InvalidOperationException();
    const graph::HeldToken held(Access(kContacts, true, true, stop));
    const std::string& token = held.text;
    ThrowIfCancelled(stop);
    if (folder) {
        const std::vector<MicrosoftContactFolder> chosen = store.ContactFolders(account);
        if (std::find(chosen.begin(), chosen.end(), *folder) == chosen.end()) throw InvalidOperationException();
    }
    const auto [reserved, operation] = store.ReserveGraphCreation(
        account, accounts[static_cast<std::size_t>(account)].Address, fingerprint, checkOnly, kContacts);
    const std::string mark = MarkValue(operation);

    try {
        std::string id;
        if (!reserved) {
            const std::string filter = "singleValueExtendedProperties/Any(ep: ep/id eq '" + std::string(kCreationMark) +
                                       "' and ep/value eq '" + mark + "')";
            std::vector<std::string> found;
            ReadPages(Address(path + "?$select=id&$filter=" + ProviderHttp::Escape(filter)), token, stop,
                      [&](const json&, const std::string& item) { found.push_back(item); });
            if (found.empty())
                throw UnconfirmedCreation(store.MayRetryContactCreation(account, operation) ? std::optional(operation)
                                                                                            : std::nullopt);
            if (found.size() > 1) throw UnconfirmedCreation(std::nullopt);
            id = found.front();
        } else {
            ordered_json marked = body;
            marked["singleValueExtendedProperties"] =
                ordered_json::array({{{"id", kCreationMark}, {"value", mark}}});
            Answer created;
            try {
                created = Send("POST", path, token, stop, std::nullopt, marked);
            } catch (const HttpRequestException& e) {
                const int status = e.StatusCode();
                if (status == 400 || status == 401 || status == 403 || status == 429) {
                    store.ReleaseContactCreation(account, operation);
                    throw Released{e};
                }
                throw;
            }
            RequireStatus(created, 201);
            id = Text(created.Body, "id");
        }

        const std::string expand = "singleValueExtendedProperties($filter=id eq '" + std::string(kCreationMark) + "')";
        const Answer answer = Send("GET",
                                   path + "/" + ItemSegment(id) + "?$select=" + std::string(kContactMembers) +
                                       "&$expand=" + ProviderHttp::Escape(expand),
                                   token, stop);
        RequireStatus(answer, 200);
        CheckItem(answer.Body, id);
        const json* marks = Member(answer.Body, "singleValueExtendedProperties");
        if (marks == nullptr || !marks->is_array() || marks->size() != 1 || !marks->front().is_object() ||
            !EqualsIgnoreCase(Text(marks->front(), "id"), kCreationMark) ||
            Text(marks->front(), "value") != mark)
            throw InvalidDataException();
        VerifyFields(answer.Body, body);
        DavEntry entry = Contact(answer.Body, ItemKey(id));
        entry.GraphFolder = folder;
        std::vector<DavEntry> list = store.ConfirmContact(account, operation, entry);
        return {*entry.Contact->Url, std::move(list)};
    } catch (const UnconfirmedCreation&) {
        throw;
    } catch (const Released& released) {
        throw released.failure;
    } catch (...) {
        throw UnconfirmedCreation(std::nullopt);
    }
}

DavEntry MicrosoftOrganizer::UpdateContact(const DavEntry& entry, const ContactCard& edited, std::stop_token stop) const {
    if (!CanEdit(entry)) throw NotSupportedException();
    const std::string& id = *entry.GraphContactId;
    const std::string key = ItemKey(id);
    const std::string item = ContactsPath(entry.GraphFolder) + "/" + ItemSegment(id);
    const ContactCard& cached = *entry.Contact;
    if (cached.Url != std::string(kUrlPrefix) + key || edited.Url != cached.Url || edited.ETag != cached.ETag)
        throw InvalidOperationException();

    ordered_json body = ordered_json::object();
    bool addresses = false;
    const std::string mobile = MobileKey(cached);
    for (const auto& [field, value] : *edited.Fields) {
        if (value == cached.Get(field)) continue;
        if (field == mobile) {
            body["mobilePhone"] = value;
        } else if (const auto member = MemberOf(field)) {
            body[std::string(*member)] = value;
        } else if (field == "EMAIL" || ((field == "EMAIL#1" || field == "EMAIL#2") && cached.Fields->Contains(field))) {
            addresses = true;
        } else {
            throw NotSupportedException();
        }
    }
    if (body.empty() && !addresses) return entry;

    const graph::HeldToken held(Access(kContacts, true, true, stop));
    const std::string& token = held.text;
    const std::string read = item + "?$select=" + std::string(kContactMembers);
    const auto fetch = [&] {
        Answer answer = Send("GET", read, token, stop);
        RequireStatus(answer, 200);
        CheckItem(answer.Body, id);
        return std::move(answer.Body);
    };
    const json server = fetch();
    const DavEntry current = Contact(server, key);
    if (current.Contact->ETag != cached.ETag || !SameCard(*current.Contact, cached)) throw InvalidOperationException();
    // A change of name parts alone keeps the name shown.
    if (!body.contains("displayName"))
        if (const json* shown = Member(server, "displayName"); shown != nullptr && shown->is_string())
            body["displayName"] = shown->get<std::string>();
    if (addresses) body["emailAddresses"] = EditedAddresses(server, edited);

    ThrowIfCancelled(stop);
    const Answer patched = Send("PATCH", item, token, stop, cached.ETag, body);
    RequireStatus(patched, 200);
    CheckItem(patched.Body, id);

    const json back = fetch();
    DavEntry saved = Contact(back, key);
    saved.GraphFolder = entry.GraphFolder;
    if (!CanEdit(saved) || saved.Contact->ETag == cached.ETag) throw InvalidDataException();
    VerifyFields(back, body);
    return saved;
}

void MicrosoftOrganizer::DeleteContact(const AccountCache& store, int account, const DavEntry& entry, bool favourite,
                                       std::stop_token stop) const {
    if (!CanEdit(entry)) throw NotSupportedException();
    const std::string& id = *entry.GraphContactId;
    const std::string key = ItemKey(id);
    const ContactCard& card = *entry.Contact;
    if (card.Url != std::string(kUrlPrefix) + key) throw InvalidOperationException();
    std::optional<std::int64_t> trash;
    DeleteVerified(
        kContacts, ContactsPath(entry.GraphFolder) + "/", id, *card.ETag,
        [&] {
            const auto& accounts = store.Accounts();
            if (account < 0 || static_cast<std::size_t>(account) >= accounts.size() ||
                !(accounts[static_cast<std::size_t>(account)] == profile_))
                return false;
            const DavService service = store.GetDav(account, kContacts);
            if (!service.Enabled) return false;
            return std::any_of(service.Items.begin(), service.Items.end(), [&](const DavEntry& cached) {
                return cached.GraphContactId == entry.GraphContactId && cached.GraphFolder == entry.GraphFolder &&
                       cached.Contact && cached.Contact->Url == card.Url && cached.Contact->ETag == card.ETag &&
                       cached.Contact->Original == card.Original;
            });
        },
        [&](const json& copy) {
            if (!SameCard(*Contact(copy, key).Contact, card)) throw Conflict();
        },
        stop, [&] { trash = store.BackupGraphContact(card, favourite); });
    if (trash) store.ConfirmRemoteDeletion(*trash);
}

}  // namespace tarnwick
