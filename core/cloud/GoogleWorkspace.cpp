#include "cloud/GoogleWorkspace.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "accounts/GoogleMail.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "signin/GoogleSignIn.h"
#include "signin/ProviderHttp.h"
#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

// The first element of an array property, or null when the property is no array or an empty one.
const nlohmann::json* First(const nlohmann::json& object, const char* name) {
    const auto found = object.is_object() ? object.find(name) : object.end();
    if (found == object.end() || !found->is_array() || found->empty()) return nullptr;
    return &found->front();
}

std::string ValueOfFirst(const nlohmann::json& object, const char* array, const char* name) {
    const nlohmann::json* first = First(object, array);
    return first != nullptr ? GoogleWorkspace::Value(*first, name) : std::string();
}

// Ids end up in URLs and file names of the sync: anything that could step out of its segment is skipped.
bool SafeCalendarId(const std::string& id) {
    return id != "." && id != ".." && id.find_first_of("/\\?#") == std::string::npos &&
           !HasControlCharacter(id);
}

bool HexColor(const std::string& color) {
    static const std::regex pattern("^#[a-fA-F0-9]{6}$");
    return std::regex_match(color, pattern);
}

// Names in the order of the user's language, letter case ignored (accents still count).
void SortByName(std::vector<RemoteAgenda>& agendas) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(agendas.begin(), agendas.end(),
                         [](const RemoteAgenda& a, const RemoteAgenda& b) { return a.Name < b.Name; });
        return;
    }
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(agendas.begin(), agendas.end(), [&](const RemoteAgenda& a, const RemoteAgenda& b) {
        UErrorCode compared = U_ZERO_ERROR;
        return collator->compareUTF8(icu::StringPiece(a.Name), icu::StringPiece(b.Name), compared) ==
               UCOL_LESS;
    });
}

}  // namespace

std::string DirectoryPerson::ToString() const {
    return "DirectoryPerson { Name = " + Name + ", Address = " + Address + ", Job = " + Job +
           ", Department = " + Department + ", Phone = " + Phone + " }";
}

GoogleWorkspace::GoogleWorkspace(const AccountSecret& secret) : session_(secret.Google) {
    if (!session_) throw GoogleMailException("Reconnectez le compte Google.");
}

nlohmann::json GoogleWorkspace::Get(const std::string& url, std::stop_token stop) const {
    std::string token = GoogleSignIn::Access(*session_, stop);
    ProviderAnswer answer;
    try {
        answer = ProviderHttp::Get(url, token, stop);
    } catch (...) {
        Wipe(token);
        throw;
    }
    Wipe(token);
    if (!answer.Success()) throw HttpRequestException(std::string(), answer.Status, "Unknown", nullptr);
    auto document = nlohmann::json::parse(answer.Body, nullptr, false);
    if (document.is_discarded()) throw InvalidDataException();
    return document;
}

std::string GoogleWorkspace::Value(const nlohmann::json& element, std::string_view name) {
    if (!element.is_object()) return {};
    const auto found = element.find(name);
    if (found == element.end() || !found->is_string()) return {};
    return TrimWhiteSpace(found->get_ref<const std::string&>());
}

std::vector<RemoteAgenda> GoogleWorkspace::Calendars(std::stop_token stop) const {
    if (!session_->Granted(GoogleMail::kScopeCalendarList))
        throw GoogleMailException("Autorisez la liste des agendas Google.");
    std::map<std::string, RemoteAgenda> byId;
    std::set<std::string> tokens;
    std::string pageToken;
    do {
        if (!tokens.insert(pageToken).second) throw InvalidDataException();
        std::string url(kCalendarList);
        if (!pageToken.empty()) url += "&pageToken=" + ProviderHttp::Escape(pageToken);
        const nlohmann::json document = Get(url, stop);
        const auto items = document.is_object() ? document.find("items") : document.end();
        if (items == document.end()) throw InvalidDataException();
        if (!items->is_array()) throw InvalidDataException();
        for (const auto& item : *items) {
            if (item.is_object()) {
                if (const auto primary = item.find("primary"); primary != item.end()) {
                    if (!primary->is_boolean()) throw InvalidDataException();
                    if (primary->get<bool>()) continue;
                }
            }
            const std::string id = Value(item, "id"), role = Value(item, "accessRole");
            if ((role != "owner" && role != "writer" && role != "reader") || id.empty() ||
                !SafeCalendarId(id))
                continue;
            std::string name = Value(item, "summaryOverride");
            if (name.empty()) name = Value(item, "summary");
            if (name.empty()) name = id;
            std::string color = Value(item, "backgroundColor");
            if (!HexColor(color)) color = kDefaultColor;
            byId.insert_or_assign(id, RemoteAgenda{id, std::move(name), std::move(color), role != "reader"});
        }
        pageToken = Value(document, "nextPageToken");
    } while (!pageToken.empty());
    std::vector<RemoteAgenda> agendas;
    for (auto& [id, agenda] : byId) agendas.push_back(std::move(agenda));
    SortByName(agendas);
    return agendas;
}

std::pair<std::vector<DirectoryPerson>, std::string> GoogleWorkspace::Directory(std::string_view query,
                                                                                std::string_view pageToken,
                                                                                std::stop_token stop) const {
    if (!session_->Granted(GoogleMail::kScopeDirectory))
        throw GoogleMailException("Autorisez l’annuaire Workspace.");
    const std::string trimmed = TrimWhiteSpace(query);
    if (Utf16Length(trimmed) < 2) return {};
    std::string url = std::string(kDirectory) + ProviderHttp::Escape(trimmed);
    if (!pageToken.empty()) url += "&pageToken=" + ProviderHttp::Escape(pageToken);
    const nlohmann::json document = Get(url, stop);
    std::vector<DirectoryPerson> people;
    if (const auto found = document.is_object() ? document.find("people") : document.end();
        found != document.end()) {
        if (!found->is_array()) throw InvalidDataException();
        for (const auto& person : *found) {
            std::string name = ValueOfFirst(person, "names", "displayName");
            std::string address = ValueOfFirst(person, "emailAddresses", "value");
            // A directory entry with nothing to show or write to is no person to offer.
            if (!address.empty() && !IsBareMailAddress(address)) address.clear();
            if (name.empty() && address.empty()) continue;
            if (name.empty()) name = address;
            people.push_back({std::move(name), std::move(address),
                              ValueOfFirst(person, "organizations", "title"),
                              ValueOfFirst(person, "organizations", "department"),
                              ValueOfFirst(person, "phoneNumbers", "value")});
        }
    }
    return {std::move(people), Value(document, "nextPageToken")};
}

}  // namespace tarnwick
