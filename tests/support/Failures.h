#pragma once
// The user's sentence of the failure a call throws, for tests that check which sentence it is.
#include <string>

namespace tarnwick::testing {

// The Message() of the Failure that f throws; "(no failure)" when it returns. Other failures pass.
template <class Failure, class F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.Message();
    }
    return "(no failure)";
}

}  // namespace tarnwick::testing
