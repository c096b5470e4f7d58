#include "diagnostics/ErrorTexts.h"

#include <fmt/format.h>

#include "accounts/GoogleMail.h"
#include "base/Errors.h"
#include "mail/DeliveryErrors.h"
#include "mail/FolderSync.h"
#include "mail/MailErrors.h"
#include "signin/TokenEndpoint.h"
#include "store/Sqlite.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

constexpr std::string_view kGeneral = "Échec de la connexion ou de l’échange. Vérifiez les paramètres.";
constexpr std::string_view kFolderMissing = "Dossier introuvable";

std::string Named(int language, const Exception& failure) {
    const auto kind = failure.name();
    if (dynamic_cast<const GoogleMailException*>(&failure) != nullptr ||
        dynamic_cast<const MailMoveException*>(&failure) != nullptr ||
        dynamic_cast<const DeliveryUnknownException*>(&failure) != nullptr ||
        dynamic_cast<const ImapRefusedException*>(&failure) != nullptr ||
        dynamic_cast<const Pop3RefusedException*>(&failure) != nullptr ||
        dynamic_cast<const AnswerTooLargeException*>(&failure) != nullptr ||
        dynamic_cast<const AnswerUnreadableException*>(&failure) != nullptr)
        return T(language, failure.Message());
    if (dynamic_cast<const TokenRefusedException*>(&failure) != nullptr)
        return T(language,
                 "Autorisation Google refusée. Vérifiez le client OAuth, les utilisateurs de test et les règles "
                 "Workspace.");
    const auto* http = dynamic_cast<const HttpRequestException*>(&failure);
    if (dynamic_cast<const TlsHandshakeException*>(&failure) != nullptr || kind == "AuthenticationException" ||
        (http != nullptr && http->Network() == "SecureConnectionError"))
        return T(language, "Certificat ou négociation TLS refusé. Vérifiez le nom du serveur, le port et le mode TLS.");
    // Before the login refusal it is a kind of: the user's name and password are not what went wrong.
    if (dynamic_cast<const ServerIdentityException*>(&failure) != nullptr)
        return T(language, "Le serveur n’a pas pu prouver son identité. Vérifiez le nom du serveur et le port.");
    if (dynamic_cast<const TlsRequiredException*>(&failure) != nullptr) return T(language, "TLS requis");
    if (dynamic_cast<const MailAuthenticationException*>(&failure) != nullptr)
        return T(language,
                 "Connexion refusée. Vérifiez votre identifiant. Si la double authentification est activée, utilisez "
                 "un mot de passe d’application.");
    if (const auto* smtp = dynamic_cast<const SmtpCommandException*>(&failure))
        return FormatText(language, "Refus SMTP ({0}). Vérifiez l’expéditeur et les destinataires.", smtp->code());
    // Before the general missing function: this one names the operation, and TLS or the login are fine.
    if (const auto* missing = dynamic_cast<const FeatureMissingException*>(&failure))
        return FormatText(language, "Le serveur ne propose pas une fonction nécessaire pour {0}.",
                          T(language, missing->Operation()));
    if (dynamic_cast<const NotSupportedException*>(&failure) != nullptr)
        return T(language, "Fonction requise indisponible (TLS, authentification ou UIDL).");
    if (dynamic_cast<const OperationCanceledException*>(&failure) != nullptr ||
        dynamic_cast<const TimeoutException*>(&failure) != nullptr)
        return T(language, "Opération interrompue ou délai dépassé.");
    if (dynamic_cast<const SocketException*>(&failure) != nullptr) return T(language, "Serveur inaccessible. Vérifiez le réseau et les paramètres.");
    if (const auto* sync = dynamic_cast<const FolderSyncException*>(&failure)) {
        const auto& folders = sync->Folders();
        const auto list = !folders || folders->empty() || *folders == kFolderMissing
                              ? T(language, kFolderMissing)
                              : *folders;
        return FormatText(language, "Dossiers non synchronisés · {0}", list);
    }
    if (const auto* sqlite = dynamic_cast<const SqliteException*>(&failure)) return StorageError(language, *sqlite);
    return T(language, kGeneral);
}

}  // namespace

std::string Explain(int language, const std::exception& failure) {
    if (const auto* known = dynamic_cast<const Exception*>(&failure)) return Named(language, *known);
    return T(language, kGeneral);
}

std::string Explain(int language, std::exception_ptr failure) {
    if (!failure) return T(language, kGeneral);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& caught) {
        return Explain(language, caught);
    } catch (...) {
        return T(language, kGeneral);
    }
}

std::string StorageError(int language, const SqliteException& failure) {
    return StorageError(language, failure.ExtendedCode());
}

std::string StorageError(int language, int extendedCode) {
    std::string_view text;
    switch (extendedCode & 0xFF) {
        case 5: case 6: text = "Base locale occupée. Réessayez dans un instant."; break;
        case 8: text = "La base locale est en lecture seule."; break;
        case 10: text = "Erreur de lecture ou d’écriture sur le disque."; break;
        case 11: case 26: text = "La base locale semble endommagée."; break;
        case 13: text = "Stockage saturé. Vérifiez l’espace disponible."; break;
        case 14: text = "Impossible d’ouvrir la base locale."; break;
        case 19: text = "Conflit de données dans la base locale."; break;
        default: text = "Erreur de stockage local."; break;
    }
    return fmt::format("{} (SQLite {})", T(language, text), extendedCode);
}

}  // namespace tarnwick
