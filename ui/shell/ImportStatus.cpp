/*
 * Needs both the stop flag and a cancellation, so an ordinary error after a stop request still
 * counts as a failure.
 */
#include "shell/ImportStatus.h"

#include "base/Cancellation.h"

namespace tarnwick {

bool ImportStatus::Stopped(std::exception_ptr failure) const {
    return StopRequested && IsCancellation(failure);
}

}  // namespace tarnwick
