/*
 * Recognises a cancellation by rethrowing the stored exception and seeing which handler catches
 * it; a null pointer gives false.
 */
#include "base/Cancellation.h"

#include "base/Errors.h"

namespace tarnwick {

bool IsCancellation(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tarnwick
