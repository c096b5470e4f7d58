#pragma once
// Failures of the mail servers and of the connection to them. Each carries the sentence the user sees
// for that kind of failure; the detail of the library or the server, when there is one, is the inner
// cause (for the diagnostic log, never shown).
#include <string>

#include "base/Errors.h"

namespace tarnwick {

// The TLS handshake failed: certificate not trusted, wrong host name, no common protocol.
TARNWICK_EXCEPTION(MailTlsException, Exception);
// The server refused the login or the token.
TARNWICK_EXCEPTION(MailAuthenticationException, Exception);
// The server could not be reached, or the connection broke.
TARNWICK_EXCEPTION(MailSocketException, Exception);
// The server answered a command with a refusal or with something that is not the protocol.
TARNWICK_EXCEPTION(MailCommandException, Exception);
// Google sign-in cannot be used with this account or server.
TARNWICK_EXCEPTION(GoogleMailException, Exception);

// An SMTP command refused with a reply code (the code is part of the user's sentence).
class SmtpCommandException : public Exception {
public:
    SmtpCommandException(std::string message, int status, std::exception_ptr inner = {},
                         std::source_location where = std::source_location::current())
        : Exception(std::move(message), std::move(inner), where), status_(status) {}
    std::string_view name() const noexcept override { return "SmtpCommandException"; }
    int StatusCode() const noexcept { return status_; }

private:
    int status_;
};

namespace mailtext {
inline constexpr const char* TlsRequired = "TLS requis";
inline constexpr const char* UidlRequired = "UIDL requis";
inline constexpr const char* TlsRefused =
    "Certificat ou négociation TLS refusé. Vérifiez le nom du serveur, le port et le mode TLS.";
inline constexpr const char* LoginRefused =
    "Connexion refusée. Vérifiez votre identifiant. Si la double authentification est activée, utilisez "
    "un mot de passe d’application.";
inline constexpr const char* FeatureMissing = "Fonction requise indisponible (TLS, authentification ou UIDL).";
inline constexpr const char* TimedOut = "Opération interrompue ou délai dépassé.";
inline constexpr const char* Unreachable = "Serveur inaccessible. Vérifiez le réseau et les paramètres.";
inline constexpr const char* ExchangeFailed = "Échec de la connexion ou de l’échange. Vérifiez les paramètres.";
inline constexpr const char* NoGoogleSignIn = "Ce serveur ne prend pas en charge la connexion Google.";
}  // namespace mailtext

}  // namespace tarnwick
