#pragma once
// The sentences the user sees for failures, chosen by the failure's kind and translated into the
// window's language. Kinds declared in other areas are recognised by name():
//   "GoogleMailException", "MailMoveException", "DeliveryUnknownException": their own message;
//   "TokenRefusedException" (Google's token endpoint refused the client or the user);
//   "TlsHandshakeException", "AuthenticationException" (the TLS negotiation failed);
//   "MailAuthenticationException" (IMAP, POP3 or SMTP login refused);
//   "SmtpCommandException" (code() = the SMTP reply code);
//   "SocketException"; "FolderSyncException" (message "Dossiers non synchronisés · " + folders);
// SQLite failures (SqliteException of the store) get the storage sentence with their code.
#include <exception>
#include <string>

namespace tarnwick {

class SqliteException;

// The user sentence for a failure (none: the general connection sentence).
std::string Explain(int language, std::exception_ptr failure);
std::string Explain(int language, const std::exception& failure);
// The sentence for a SQLite failure by its extended result code, followed by " (SQLite code)".
std::string StorageError(int language, int extendedCode);
std::string StorageError(int language, const SqliteException& failure);

}  // namespace tarnwick
