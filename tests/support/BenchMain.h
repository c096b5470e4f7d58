#pragma once
// The main of a benchmark program: its figures, or its failure on stderr and exit status 1.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace tarnwick::testing {

inline int Guarded(const char* name, int (*main)()) {
    try {
        return main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

// The CPU time of the whole process so far, in milliseconds (peers run in processes of their own).
inline double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One figure against its ceiling, as a line of the benchmark's table; whether it is within.
inline bool ReportCeiling(const char* what, double value, double target, const char* unit) {
    const bool ok = value <= target;
    std::printf("%-52s %9.1f %-8s target <= %6.1f %-8s %s\n", what, value, unit, target, unit, ok ? "ok" : "OVER");
    return ok;
}

}  // namespace tarnwick::testing
