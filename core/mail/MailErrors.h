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
// fine, the server turned this operation down (NO: mailtext::CommandRefused) or did not take the
// command (BAD: mailtext::CommandBad). Its words are in the detail (" imap=No server=\"...\"", " imap=Bad ...").
TARNWICK_EXCEPTION(ImapRefusedException, ImapCommandException);
// The same for a POP3 command answered "-ERR" (" pop3=Err server=\"...\"").
TARNWICK_EXCEPTION(Pop3RefusedException, Pop3CommandException);
// An answer the client cannot take: a literal beyond the limit (AnswerTooLarge), or lines that are not
// what the command answers (AnswerUnreadable). Nothing of it is kept.
TARNWICK_EXCEPTION(AnswerTooLargeException, MailLibraryException);
TARNWICK_EXCEPTION(AnswerUnreadableException, ImapCommandException);
// The detail of a refusal: kind, then the server's words after the tag (or the status), on one line,
// without quotes or controls, at most 200 characters. Without a kind, an IMAP answer's: " imap=Bad"
// when the words start with BAD, else " imap=No".
std::string RefusalDetail(std::string_view words, std::string_view kind = {});

// The server lacks a capability an operation needs (UIDPLUS to empty the trash): the settings are right
// and another try will not help. Operation(): what could not be done, in French ("vider la corbeille"),
// which the user's sentence names; the capability is in the detail (" imap=Missing capability=UIDPLUS").
class FeatureMissingException : public NotSupportedException {
public:
    FeatureMissingException(std::string operation, std::string capability,
                            std::source_location where = std::source_location::current());
    std::string_view name() const noexcept override { return "FeatureMissingException"; }
    const std::string& Operation() const noexcept { return operation_; }
    std::string detail() const override { return " imap=Missing capability=" + capability_; }

private:
    std::string operation_, capability_;
};

// The connection would go on without TLS: STARTTLS missing or refused, bytes sent in clear ahead of the
// handshake, an IMAP server that logs the client in before any upgrade (PREAUTH). Nothing secret was sent.
TARNWICK_EXCEPTION(TlsRequiredException, InvalidOperationException);

// The server no longer has the message where its key says: the UID is not in its folder (expunged or
// moved), or the folder was renumbered (another UIDVALIDITY). Nothing to tell the user: the next
// synchronisation takes the row away. Kinds of the failures their callers always caught.
TARNWICK_EXCEPTION(MessageGoneException, InvalidOperationException);
TARNWICK_EXCEPTION(FolderRenumberedException, InvalidDataException);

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
// A tagged BAD: the server did not take the command as it was written.
inline constexpr const char* CommandBad = "Le serveur a refusé la commande.";
// FeatureMissingException's sentence, {0} its operation.
inline constexpr const char* FeatureMissingFor = "Le serveur ne propose pas une fonction nécessaire pour {0}.";
inline constexpr const char* EmptyingTrash = "vider la corbeille";
inline constexpr const char* SavingDraft = "enregistrer le brouillon sur le serveur";
inline constexpr const char* RemovingDraft = "supprimer le brouillon du serveur";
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
