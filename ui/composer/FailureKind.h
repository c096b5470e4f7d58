#pragma once
// Whether a failure handed over as an exception_ptr is of a kind (or derives from it).
#include <exception>

namespace tarnwick {

template <class Kind>
bool IsFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Kind&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tarnwick
