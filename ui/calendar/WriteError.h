#pragma once
// The one sentence a failed calendar or address-book write shows, whichever page wrote: rights and
// conflicts by the server's status, a few failure kinds by type, and for everything else (timeouts and
// cancellations included) the advice to refresh, since the write may have happened.
#include <exception>
#include <string>

namespace tarnwick {

// The catalog text for the failure (translate it before showing).
std::string WriteError(const std::exception_ptr& failure);

}  // namespace tarnwick
