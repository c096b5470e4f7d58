#pragma once
// For fuzz targets: runs one reader and lets the program's own failure kinds pass, so that anything
// else (a crash, a sanitizer report, a foreign exception) stands out as the finding.
#include "base/Errors.h"

namespace tarnwick::testing {

template <class F>
void Guarded(F f) {
    try {
        f();
    } catch (const Exception&) {
    }
}

}  // namespace tarnwick::testing
