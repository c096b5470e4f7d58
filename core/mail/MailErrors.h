#pragma once
// Failures of the mail servers and of the connection to them. Each carries the sentence the user sees
// for that kind of failure; the detail of the library or the server, when there is one, is the inner
// cause (for the diagnostic log, never shown).
#include <string>
#include <string_view>

#include "accounts/GoogleMail.h"  // GoogleMailException: Google sign-in unusable here
#include "base/Errors.h"

namespace tarnwick {

// A failure of the mail library or of the server, with the diagnostic log's fields for it (detail(),
// e.g. " socket=ConnectionRefused", " imap=No").
class MailLibraryException : public Exception {
public:
    MailLibraryException(std::string message, std::source_location where = std::source_location::current())
        : Exception(std::move(message), where) {}
    MailLibraryException(std::string message, std::string detail, std::exception_ptr inner = {},
                         std::source_location where = std::source_location::current())
        : Exception(std::move(message), std::move(inner), where), detail_(std::move(detail)) {}
    std::string detail() const override { return detail_; }

private:
    std::string detail_;
};

// The TLS handshake failed: certificate not trusted, wrong host name, no common protocol.
TARNWICK_EXCEPTION(TlsHandshakeException, MailLibraryException);
// The server refused the login or the token.
TARNWICK_EXCEPTION(MailAuthenticationException, MailLibraryException);
// A SCRAM login the server could not complete as only a server holding the password's keys can: a wrong
// or missing signature, an error in its place, a nonce that does not extend ours, an iteration count out
// of bounds, a message that breaks the rules. The login has failed; the inner cause says which rule broke.
TARNWICK_EXCEPTION(ServerIdentityException, MailAuthenticationException);
// The server could not be reached, or the connection broke.
TARNWICK_EXCEPTION(SocketException, MailLibraryException);
// An IMAP or POP3 command answered with a refusal or with something that is not the protocol.
TARNWICK_EXCEPTION(ImapCommandException, MailLibraryException);
TARNWICK_EXCEPTION(Pop3CommandException, MailLibraryException);
// The server answered an IMAP command with a tagged NO or BAD: the connection and the settings are
// fine, the server turned this operation down. Its words are in the detail (" imap=No server=\"...\"").
TARNWICK_EXCEPTION(ImapRefusedException, ImapCommandException);
// The detail of a refusal: the server's words after the tag, on one line, without quotes or controls,
// at most 200 characters.
std::string RefusalDetail(std::string_view words);

// The connection would go on without TLS: STARTTLS missing or refused, bytes sent in clear ahead of the
// handshake, an IMAP server that logs the client in before any upgrade (PREAUTH). Nothing secret was sent.
TARNWICK_EXCEPTION(TlsRequiredException, InvalidOperationException);

// An SMTP command refused with a reply code (code(): the code, part of the user's sentence).
class SmtpCommandException : public MailLibraryException {
public:
    SmtpCommandException(std::string message, int status, std::string detail = {}, std::exception_ptr inner = {},
                         std::source_location where = std::source_location::current())
        : MailLibraryException(std::move(message), std::move(detail), std::move(inner), where), status_(status) {}
    std::string_view name() const noexcept override { return "SmtpCommandException"; }
    int code() const noexcept override { return status_; }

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
inline constexpr const char* ServerUnproved =
    "Le serveur n’a pas pu prouver son identité. Vérifiez le nom du serveur et le port.";
inline constexpr const char* FeatureMissing = "Fonction requise indisponible (TLS, authentification ou UIDL).";
inline constexpr const char* TimedOut = "Opération interrompue ou délai dépassé.";
inline constexpr const char* Unreachable = "Serveur inaccessible. Vérifiez le réseau et les paramètres.";
inline constexpr const char* CommandRefused =
    "Le serveur a refusé l’opération. Sa réponse figure dans le journal de diagnostic.";
inline constexpr const char* ExchangeFailed = "Échec de la connexion ou de l’échange. Vérifiez les paramètres.";
inline constexpr const char* AnswerTooLarge = "Réponse du serveur trop volumineuse. L’opération a été abandonnée.";
inline constexpr const char* AnswerUnreadable = "Réponse du serveur illisible. L’opération a été abandonnée.";
inline constexpr const char* NoGoogleSignIn = "Ce serveur ne prend pas en charge la connexion Google.";
inline constexpr const char* NoDestination = "Dossier de destination introuvable pour ce compte.";
inline constexpr const char* NoMove = "Le serveur ne prend pas en charge le déplacement IMAP.";
inline constexpr const char* GmailArchiveUnconfirmed =
    "Gmail n’a pas confirmé le retrait de tous les messages de la boîte de réception.";
inline constexpr const char* BadFolderName = "Nom de dossier invalide.";
// Preview notices of a body read part by part: shown, translated, in place of the body.
inline constexpr const char* BodyTooLarge = "Partie texte trop volumineuse pour cet aperçu.";
inline constexpr const char* UnsupportedBody = "Format non pris en charge.";
}  // namespace mailtext

// A change of messages on the server that cannot be made as asked; the message says why.
TARNWICK_EXCEPTION(MailMoveException, Exception);

}  // namespace tarnwick
