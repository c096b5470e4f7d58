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

// The Drafts folder was recreated (new UIDVALIDITY) or the previous server copy is gone.
TARNWICK_EXCEPTION(DraftConflictException, Exception);
// A draft upload whose presence on the server can be neither confirmed nor ruled out.
TARNWICK_EXCEPTION(DraftUploadUnknownException, IOException);

}  // namespace tarnwick
