#include "signin/MicrosoftPublicClient.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/Encoding.h"
#include "base/Random.h"
#include "signin/LoopbackReceiver.h"
#include "signin/Pkce.h"
#include "signin/TokenEndpoint.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

using Json = nlohmann::json;

// No words of ours: the page needs no translation, and the browser tab's title says where it comes from.
constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tarnwick</title></head>"
    "<body style=\"font:48px sans-serif;text-align:center;margin-top:20vh\">&#10003;</body></html>";

// Asked with every request: the ID token (openid, profile) and a refresh token (offline_access). They
// are not permissions of a resource, so they never take part in matching a cached token.
const std::vector<std::string> kReserved = {"openid", "profile", "offline_access"};

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Reserved(const std::string& scope) {
    return std::any_of(kReserved.begin(), kReserved.end(),
                       [&](const std::string& r) { return EqualsAsciiIgnoreCase(r, scope); });
}

std::string Joined(const std::vector<std::string>& scopes) {
    std::string text;
    for (const std::string& s : scopes) text += (text.empty() ? "" : " ") + s;
    for (const std::string& r : kReserved) text += " " + r;
    return text;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at && !Reserved(text.substr(at, end - at))) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool Covers(const std::vector<std::string>& granted, const std::vector<std::string>& wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
        return std::any_of(granted.begin(), granted.end(),
                           [&](const std::string& g) { return EqualsAsciiIgnoreCase(g, w); });
    });
}

std::string Text(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A whole number, from a number or a decimal text; 0 when there is none. Kept within a century, so that
// sums with the clock cannot overflow.
std::int64_t Number(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return 0;
    std::int64_t value = 0;
    if (found->is_number_unsigned())
        value = static_cast<std::int64_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), INT64_MAX));
    else if (found->is_number_integer())
        value = found->get<std::int64_t>();
    else if (found->is_string())
        value = std::strtoll(found->get<std::string>().c_str(), nullptr, 10);
    constexpr std::int64_t kCentury = 100LL * 366 * 24 * 3600;
    return std::clamp<std::int64_t>(value, -kCentury, 4 * kCentury);
}

// The JSON object inside a Base64url text (client_info, or the middle part of a JWT); empty when there
// is none.
Json DecodedObject(std::string_view text) {
    try {
        const Bytes bytes = Base64UrlDecode(text);
        Json object = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        return object.is_object() ? object : Json::object();
    } catch (const Exception&) {
        return Json::object();
    }
}

template <class Predicate>
void Remove(Json& list, Predicate drop) {
    Json kept = Json::array();
    for (Json& item : list)
        if (!drop(item)) kept.push_back(std::move(item));
    list = std::move(kept);
}

Json& List(Json& cache, const char* name) {
    if (!cache.contains(name) || !cache[name].is_array()) cache[name] = Json::array();
    return cache[name];
}

}  // namespace

MicrosoftPublicClient::MicrosoftPublicClient(std::string clientId, BrowserOpener& browser)
    : clientId_(std::move(clientId)), browser_(browser) {
    LoadCache({});
}

std::string MicrosoftPublicClient::Endpoint(std::string_view name) const {
    return std::string(kAuthority) + "/oauth2/v2.0/" + std::string(name);
}

void MicrosoftPublicClient::LoadCache(const Bytes& bytes) {
    Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // A cache of another version is not guessed at: its accounts sign in again.
    if (!parsed.is_object() || Number(parsed, "version") != kCacheVersion) parsed = Json::object();
    parsed["version"] = kCacheVersion;
    for (const char* list : {"accounts", "refresh_tokens", "access_tokens"}) List(parsed, list);
    cache_ = std::move(parsed);
    changed_ = false;
}

Bytes MicrosoftPublicClient::SerializeCache() const {
    std::string text = cache_.dump();
    Bytes bytes(text.begin(), text.end());
    Wipe(text);
    return bytes;
}

std::vector<MicrosoftPublicClient::Account> MicrosoftPublicClient::Accounts() const {
    std::vector<Account> accounts;
    for (const Json& a : cache_["accounts"])
        if (a.is_object()) accounts.push_back({Text(a, "home_account_id"), Text(a, "username")});
    return accounts;
}

MicrosoftPublicClient::Result MicrosoftPublicClient::AcquireSilent(const std::vector<std::string>& scopes,
                                                                   const Account& account,
                                                                   std::stop_token stop) {
    ThrowIfCancelled(stop);
    const std::int64_t now = Now();
    for (const Json& token : cache_["access_tokens"]) {
        if (!token.is_object() || Text(token, "home_account_id") != account.HomeAccountId ||
            Text(token, "client_id") != clientId_ ||
            Number(token, "expires_on") <= now + kExpiryMargin.count() ||
            !Covers(Split(Text(token, "target")), scopes))
            continue;
        Result result;
        result.AccessToken = Text(token, "secret");
        result.Owner = account;
        if (!result.AccessToken.empty()) return result;
    }
    std::string refresh;
    for (const Json& token : cache_["refresh_tokens"])
        if (token.is_object() && Text(token, "home_account_id") == account.HomeAccountId &&
            Text(token, "client_id") == clientId_)
            refresh = Text(token, "secret");
    if (refresh.empty()) throw MicrosoftInteractionRequiredException();
    try {
        Result result =
            Redeem({{"grant_type", "refresh_token"}, {"refresh_token", refresh}}, scopes, account, stop);
        Wipe(refresh);
        return result;
    } catch (const TokenRefusedException& e) {
        Wipe(refresh);
        const std::string& error = e.Error();
        if (error == "invalid_grant" || error == "interaction_required" || error == "consent_required" ||
            error == "login_required")
            throw MicrosoftInteractionRequiredException();
        throw;
    } catch (...) {
        Wipe(refresh);
        throw;
    }
}

MicrosoftPublicClient::Result MicrosoftPublicClient::AcquireInteractive(
    const std::vector<std::string>& scopes, const std::optional<Account>& account,
    const std::optional<std::string>& loginHint, std::stop_token stop) {
    ThrowIfCancelled(stop);
    std::string verifier = PkceVerifier();
    const std::string state = Base64UrlEncode(RandomBytes(16));
    LoopbackReceiver receiver("/");
    const std::string redirect = std::string(kRedirectUri) + ":" + std::to_string(receiver.Port());
    ProviderHttp::Fields query = {{"client_id", clientId_},
                                  {"response_type", "code"},
                                  {"redirect_uri", redirect},
                                  {"response_mode", "query"},
                                  {"scope", Joined(scopes)},
                                  {"state", state},
                                  {"code_challenge", PkceChallenge(verifier)},
                                  {"code_challenge_method", "S256"},
                                  {"client_info", "1"}};
    const std::optional<std::string> hint = account ? std::optional(account->Username) : loginHint;
    if (hint)
        query.emplace_back("login_hint", *hint);
    else
        query.emplace_back("prompt", "select_account");
    browser_.Open(Endpoint("authorize") + "?" + ProviderHttp::FormEncode(query));
    AuthorizationResponse response = receiver.Wait(state, kPage, stop);
    if (!response.Granted()) {
        Wipe(response.Code);
        Wipe(verifier);
        throw UnauthorizedAccessException();
    }
    try {
        Result result = Redeem({{"grant_type", "authorization_code"},
                                {"code", response.Code},
                                {"redirect_uri", redirect},
                                {"code_verifier", verifier}},
                               scopes, std::nullopt, stop);
        Wipe(response.Code);
        Wipe(verifier);
        return result;
    } catch (...) {
        Wipe(response.Code);
        Wipe(verifier);
        throw;
    }
}

MicrosoftPublicClient::Result MicrosoftPublicClient::Redeem(
    const std::vector<std::pair<std::string, std::string>>& grant, const std::vector<std::string>& scopes,
    const std::optional<Account>& refreshed, std::stop_token stop) {
    ProviderHttp::Fields fields = grant;
    fields.emplace_back("client_id", clientId_);
    fields.emplace_back("scope", Joined(scopes));
    fields.emplace_back("client_info", "1");
    Json answer = TokenEndpoint::Exchange(Endpoint("token"), fields, stop);
    for (auto& [name, value] : fields) Wipe(value);
    return Take(answer, scopes, refreshed);
}

MicrosoftPublicClient::Result MicrosoftPublicClient::Take(const Json& answer,
                                                          const std::vector<std::string>& scopes,
                                                          const std::optional<Account>& refreshed) {
    Result result;
    result.AccessToken = Text(answer, "access_token");
    if (result.AccessToken.empty()) throw InvalidDataException();
    const Json info = DecodedObject(Text(answer, "client_info"));
    std::string idToken = Text(answer, "id_token");
    const auto dot = idToken.find('.');
    const Json claims =
        dot == std::string::npos
            ? Json::object()
            : DecodedObject(std::string_view(idToken).substr(dot + 1, idToken.find('.', dot + 1) - dot - 1));
    Wipe(idToken);
    const std::string uid = Text(info, "uid"), utid = Text(info, "utid");
    if (!uid.empty() && !utid.empty())
        result.Owner.HomeAccountId = uid + "." + utid;
    else if (refreshed)
        result.Owner.HomeAccountId = refreshed->HomeAccountId;
    result.Owner.Username = Text(claims, "preferred_username");
    if (result.Owner.Username.empty() && refreshed) result.Owner.Username = refreshed->Username;
    if (result.Owner.HomeAccountId.empty() || result.Owner.Username.empty()) throw InvalidDataException();

    const std::string home = result.Owner.HomeAccountId;
    Json& accounts = List(cache_, "accounts");
    Remove(accounts, [&](const Json& a) { return !a.is_object() || Text(a, "home_account_id") == home; });
    accounts.push_back({{"home_account_id", home}, {"username", result.Owner.Username}, {"realm", utid}});

    std::string refresh = Text(answer, "refresh_token");
    if (!refresh.empty()) {
        Json& tokens = List(cache_, "refresh_tokens");
        Remove(tokens, [&](const Json& t) {
            return !t.is_object() ||
                   (Text(t, "home_account_id") == home && Text(t, "client_id") == clientId_);
        });
        tokens.push_back({{"home_account_id", home}, {"client_id", clientId_}, {"secret", refresh}});
        Wipe(refresh);
    }

    std::vector<std::string> granted = Split(Text(answer, "scope"));
    if (granted.empty()) granted = scopes;
    const std::int64_t lifetime = Number(answer, "expires_in");
    Json& tokens = List(cache_, "access_tokens");
    Remove(tokens, [&](const Json& t) {
        if (!t.is_object()) return true;
        if (Text(t, "home_account_id") != home || Text(t, "client_id") != clientId_) return false;
        const std::vector<std::string> target = Split(Text(t, "target"));
        return std::any_of(target.begin(), target.end(),
                           [&](const std::string& s) { return Covers(granted, {s}); });
    });
    std::string target;
    for (const std::string& s : granted) target += (target.empty() ? "" : " ") + s;
    tokens.push_back({{"home_account_id", home},
                      {"client_id", clientId_},
                      {"target", target},
                      {"secret", result.AccessToken},
                      {"expires_on", Now() + lifetime}});
    changed_ = true;
    return result;
}

}  // namespace tarnwick
