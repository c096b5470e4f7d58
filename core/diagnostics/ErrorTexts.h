#pragma once
// The sentences the user sees for failures, chosen by the failure's kind and translated into the
// window's language. Every kind that exists is recognised by type: the mail kinds (core/mail/MailErrors.h,
// DeliveryErrors.h, FolderSync.h), GoogleMailException (core/accounts), TokenRefusedException (a token
// endpoint refused the client or the user, core/signin), SqliteException and the general kinds.
// GoogleMailException, MailMoveException and DeliveryUnknownException show their own message;
// FolderSyncException its folders; TlsRequiredException and ServerIdentityException (a server that could
// not prove it holds the password's keys) each a sentence of their own. Kinds of areas still to come are
// recognised by name() until they exist:
//   "AuthenticationException" (a TLS negotiation outside the mail transport).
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
