#pragma once
// The main of a benchmark program: its figures, or its failure on stderr and exit status 1.
#include <cstdio>
#include <exception>

namespace tarnwick::testing {

inline int Guarded(const char* name, int (*main)()) {
    try {
        return main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

}  // namespace tarnwick::testing
