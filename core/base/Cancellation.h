#pragma once
// Telling a cancellation from the other failures once a failure has become an exception_ptr.
#include <exception>

namespace tarnwick {

// Whether the failure is an OperationCanceledException (or a kind derived from it); false for none.
bool IsCancellation(const std::exception_ptr& failure);

}  // namespace tarnwick
