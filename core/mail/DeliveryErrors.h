#pragma once
// The outcomes of sending and of server drafts that their callers handle on their own: a send whose
// result cannot be known, a draft whose server copy changed under it, a draft upload that cannot be
// proved on the server.
#include <exception>
#include <source_location>

#include "base/Errors.h"

namespace tarnwick {

namespace mailtext {
inline constexpr const char* DeliveryUnknown =
    "Envoi sans confirmation. Vérifiez le courrier envoyé avant de réessayer.";
inline constexpr const char* DraftRemovalUnconfirmed = "Draft removal not confirmed.";
inline constexpr const char* DraftConflict =
    "Le brouillon a changé sur le serveur. Vérifiez le dossier Brouillons.";
inline constexpr const char* DraftUploadUnknown = "Enregistrement du brouillon sur le serveur non confirmé.";
inline constexpr const char* DraftsReadOnly = "Le dossier Brouillons du serveur est en lecture seule.";
inline constexpr const char* SentCopyUnconfirmed = "Copie du message envoyé non confirmée sur le serveur.";
}  // namespace mailtext

// The message may or may not have reached the server: the connection failed, timed out or was stopped
// during the transaction. The caller keeps the message and marks its delivery as uncertain.
class DeliveryUnknownException : public Exception {
public:
    explicit DeliveryUnknownException(std::exception_ptr inner = {},
                                      std::source_location where = std::source_location::current())
        : Exception(mailtext::DeliveryUnknown, std::move(inner), where) {}
    std::string_view name() const noexcept override { return "DeliveryUnknownException"; }
};

// The Drafts folder was recreated (new UIDVALIDITY) or the previous server copy is gone. The composer
// handles it on its own; the sentence is for whoever shows it anyway.
class DraftConflictException : public Exception {
public:
    explicit DraftConflictException(std::source_location where = std::source_location::current())
        : Exception(mailtext::DraftConflict, where) {}
    std::string_view name() const noexcept override { return "DraftConflictException"; }
};
// A draft upload whose presence on the server can be neither confirmed nor ruled out.
class DraftUploadUnknownException : public IOException {
public:
    explicit DraftUploadUnknownException(std::source_location where = std::source_location::current())
        : IOException(mailtext::DraftUploadUnknown, where) {}
    std::string_view name() const noexcept override { return "DraftUploadUnknownException"; }
};

}  // namespace tarnwick
