#include "signin/GoogleSignIn.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/Bytes.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "base/ReleaseChannel.h"
#include "keys/ProfileFile.h"
#include "signin/IdToken.h"
#include "signin/LoopbackReceiver.h"
#include "signin/Pkce.h"
#include "signin/ProviderHttp.h"
#include "signin/TokenEndpoint.h"

namespace tarnwick {
namespace {

constexpr const char* kSetting = "google";
constexpr const char* kRefused =
    "Autorisation Google annulée ou refusée. Vérifiez les règles de votre organisation.";
constexpr const char* kGmailNotGranted = "Autorisez l’accès à Gmail pour recevoir et envoyer vos messages.";

std::int64_t NowUtc() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Text(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool HasScope(std::string_view scopes, std::string_view scope) {
    while (true) {
        const std::size_t blank = scopes.find(' ');
        if (scopes.substr(0, blank) == scope) return true;
        if (blank == std::string_view::npos) return false;
        scopes.remove_prefix(blank + 1);
    }
}

// The token response as Google sends it, stamped with the time it arrived.
GoogleToken ReadToken(nlohmann::json& answer) {
    GoogleToken token;
    token.AccessToken = Text(answer, "access_token");
    if (const auto lifetime = answer.find("expires_in"); lifetime != answer.end() && lifetime->is_number())
        token.ExpiresInSeconds = lifetime->is_number_float()
                                     ? static_cast<std::int64_t>(lifetime->get<double>())
                                     : lifetime->get<std::int64_t>();
    token.IssuedUtc = NowUtc();
    token.RefreshToken = Text(answer, "refresh_token");
    token.Scope = Text(answer, "scope");
    token.IdToken = Text(answer, "id_token");
    for (const char* name : {"access_token", "refresh_token", "id_token"})
        if (auto found = answer.find(name); found != answer.end() && found->is_string())
            Wipe(found->get_ref<std::string&>());
    return token;
}

// A grant at Google's token endpoint; the copies of the code, verifier, secret and refresh token that the
// fields hold are wiped whatever the outcome.
nlohmann::json Exchange(ProviderHttp::Fields fields, std::stop_token stop) {
    struct WipeFields {
        ProviderHttp::Fields& fields;
        ~WipeFields() {
            for (auto& [name, value] : fields) Wipe(value);
        }
    } wipe{fields};
    return TokenEndpoint::Exchange(std::string(GoogleSignIn::kTokenEndpoint), fields, stop);
}

// The file's bytes, refusing one over the limit without reading more than one byte past it.
Bytes ReadClientFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileNotFoundException();
    Bytes bytes(GoogleSignIn::kLargestClientFile + 1);
    std::size_t length = 0;
    while (length < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (length > GoogleSignIn::kLargestClientFile) {
        Wipe(bytes.data(), bytes.size());
        throw GoogleMailException("Fichier de configuration trop volumineux.");
    }
    bytes.resize(length);
    return bytes;
}

bool VerifiedEmail(const nlohmann::json& claims) {
    const auto verified = claims.find("email_verified");
    if (verified == claims.end()) return false;
    // Google writes a JSON boolean; older tokens carried the text "true".
    return (verified->is_boolean() && verified->get<bool>()) ||
           (verified->is_string() && *verified == "true");
}

}  // namespace

GoogleFlow::~GoogleFlow() {
    Wipe(Client.ClientSecret);
}

GoogleAuthorization::~GoogleAuthorization() {
    Wipe(CodeVerifier);
    Wipe(State);
    Wipe(Nonce);
}

std::filesystem::path GoogleSignIn::ClientFile() {
    return ReleaseChannel::Root() / kClientFileName;
}

void GoogleSignIn::Install(const std::filesystem::path& path, bool replace) {
    Bytes bytes = ReadClientFile(path);
    std::filesystem::path temporary;
    auto cleanUp = [&] {
        Wipe(bytes.data(), bytes.size());
        std::error_code ignored;
        if (!temporary.empty()) std::filesystem::remove(temporary, ignored);
    };
    try {
        GoogleClientSecrets checked = GoogleMail::Parse(bytes);
        Wipe(checked.ClientSecret);
        const std::filesystem::path root = ReleaseChannel::Root();
        CreatePrivateDirectories(root);
        temporary = root / (std::string(kClientFileName) + "." + NewGuidHex());
        std::string text(bytes.begin(), bytes.end());
        std::string sealed = ProfileFile::Protect(kSetting, text);
        Wipe(text);
        WriteAllText(temporary, sealed);
        FlushToDisk(temporary);
        const std::filesystem::path target = root / kClientFileName;
        if (replace)
            ReplaceFile(temporary, target);
        else if (!MoveNoReplace(temporary, target))
            throw IOException("Un client Google est déjà installé sur ce PC.");
        FlushToDisk(root);
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}

GoogleClientSecrets GoogleSignIn::Config() {
    const std::filesystem::path file = ClientFile();
    if (!std::filesystem::exists(file))
        throw GoogleMailException(
            "Configuration Google manquante sur ce PC. Ouvrez Ajouter un compte → Google.");
    const ProfileFile::Check accepted = [](std::string_view text) {
        try {
            GoogleClientSecrets secrets =
                GoogleMail::Parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            Wipe(secrets.ClientSecret);
            return true;
        } catch (const GoogleMailException&) {
            return false;
        }
    };
    std::string text = ProfileFile::ReadSetting(kSetting, file, accepted);
    try {
        auto secrets = GoogleMail::Parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        Wipe(text);
        return secrets;
    } catch (...) {
        Wipe(text);
        throw;
    }
}

GoogleFlow GoogleSignIn::Flow(GoogleClientSecrets client, bool directory) {
    GoogleFlow flow;
    flow.Client = std::move(client);
    for (const std::string_view scope :
         {GoogleMail::kScopeOpenId, GoogleMail::kScopeEmail, GoogleMail::kScopeMail,
          GoogleMail::kScopeContacts, GoogleMail::kScopeCalendar, GoogleMail::kScopeCalendarList})
        flow.Scopes.emplace_back(scope);
    if (directory) flow.Scopes.emplace_back(GoogleMail::kScopeDirectory);
    return flow;
}

GoogleAuthorization GoogleSignIn::Request(const GoogleFlow& flow, const std::string& redirectUri,
                                          const std::optional<std::string>& loginHint) {
    GoogleAuthorization request;
    request.RedirectUri = redirectUri;
    request.CodeVerifier = PkceVerifier();
    request.State = HexUpper(RandomBytes(32));
    request.Nonce = Base64UrlEncode(RandomBytes(32));
    std::string scopes;
    for (const auto& scope : flow.Scopes) scopes += (scopes.empty() ? "" : " ") + scope;
    ProviderHttp::Fields query{{"response_type", "code"},
                               {"client_id", flow.Client.ClientId},
                               {"redirect_uri", redirectUri},
                               {"scope", scopes},
                               {"code_challenge", PkceChallenge(request.CodeVerifier)},
                               {"code_challenge_method", "S256"},
                               {"prompt", flow.Prompt},
                               {"state", request.State},
                               {"access_type", "offline"},
                               {"nonce", request.Nonce}};
    if (loginHint) query.emplace_back("login_hint", *loginHint);
    request.Url = std::string(kAuthorizationEndpoint) + "?" + ProviderHttp::FormEncode(query);
    return request;
}

std::pair<Profile, AccountSecret> GoogleSignIn::Connect(const std::optional<std::string>& loginHint,
                                                        std::stop_token stop, bool directory,
                                                        BrowserOpener& opener) {
    const GoogleFlow flow = Flow(Config(), directory);
    LoopbackReceiver receiver{std::string(kRedirectPath)};
    const GoogleAuthorization request = Request(flow, receiver.RedirectUri(), loginHint);
    opener.Open(request.Url);
    AuthorizationResponse response = receiver.Wait(request.State, kPage, stop);
    if (!response.Granted()) {
        Wipe(response.Code);
        throw GoogleMailException(kRefused);
    }

    ProviderHttp::Fields grant{
        {"grant_type", "authorization_code"},  {"code", std::move(response.Code)},
        {"client_id", flow.Client.ClientId},   {"client_secret", flow.Client.ClientSecret},
        {"redirect_uri", request.RedirectUri}, {"code_verifier", request.CodeVerifier}};
    nlohmann::json answer = Exchange(std::move(grant), stop);
    GoogleToken token = ReadToken(answer);
    // Refused on the way, the tokens go with the failure; taken, they move into the session.
    struct WipeToken {
        GoogleToken& token;
        ~WipeToken() {
            Wipe(token.AccessToken);
            Wipe(token.RefreshToken);
            Wipe(token.IdToken);
        }
    } wipe{token};
    if (token.IdToken.empty() || token.RefreshToken.empty() ||
        (!token.Scope.empty() && !HasScope(token.Scope, GoogleMail::kScopeMail)))
        throw GoogleMailException(kGmailNotGranted);

    const ProviderAnswer keys = ProviderHttp::Get(std::string(kKeySet), {}, stop);
    if (!keys.Success()) throw HttpRequestException(std::string(), keys.Status, "Unknown", nullptr);
    const auto keySet = nlohmann::json::parse(keys.Body, nullptr, false);
    const nlohmann::json claims = VerifyIdToken(
        token.IdToken, keySet,
        {{std::string(kIssuer), "accounts.google.com"}, flow.Client.ClientId, request.Nonce, NowUtc()});
    const std::string email = Text(claims, "email");
    if (email.empty() || !VerifiedEmail(claims)) throw GoogleMailException("Adresse Google non vérifiée.");

    std::string refreshToken = token.RefreshToken;
    auto session = std::make_shared<GoogleSession>(flow.Client.ClientId, std::move(refreshToken),
                                                   std::move(token), std::nullopt);
    return {GoogleMail::ProfileFor(email), AccountSecret(std::move(session), nullptr, {}, {})};
}

GoogleToken GoogleSignIn::Refresh(const std::string& clientId, const std::string& refreshToken,
                                  std::stop_token stop) {
    const GoogleFlow flow = Flow(Config(), false);
    if (flow.Client.ClientId != clientId)
        throw GoogleMailException("Le client Google a changé. Reconnectez votre compte.");
    try {
        nlohmann::json answer = Exchange({{"grant_type", "refresh_token"},
                                          {"client_id", flow.Client.ClientId},
                                          {"client_secret", flow.Client.ClientSecret},
                                          {"refresh_token", refreshToken}},
                                         stop);
        return ReadToken(answer);
    } catch (const TokenRefusedException& refused) {
        if (refused.Error() != "invalid_grant") throw;
        throw GoogleMailException(
            "Autorisation Google expirée ou révoquée. Reconnectez le compte dans les paramètres.",
            std::current_exception());
    }
}

std::string GoogleSignIn::Access(GoogleSession& session, std::stop_token stop) {
    GoogleSession::RefreshTurn turn(session, stop);
    std::optional<GoogleToken> held = session.Token();
    if (!held || !Fresh(*held, NowUtc())) {
        session.SetToken(Refresh(session.ClientId(), session.RefreshToken(), stop));
        held = session.Token();
    }
    std::string access = held->AccessToken;
    Wipe(held->AccessToken);
    Wipe(held->RefreshToken);
    Wipe(held->IdToken);
    if (access.empty()) throw GoogleMailException("Reconnectez votre compte Google.");
    return access;
}

bool GoogleSignIn::Fresh(const GoogleToken& token, std::int64_t nowUtc) {
    return token.IssuedUtc + token.ExpiresInSeconds.value_or(0) - nowUtc > kRefreshAhead;
}

}  // namespace tarnwick
