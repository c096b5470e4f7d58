#pragma once
// The peak resident memory a piece of work adds, measured in a forked child that has only what the
// parent held at the fork: the parent's own peak (a benchmark's earlier rounds) does not hide it.
// The work's exception, or the child's death by a signal or a non-zero exit, comes back as a
// std::runtime_error with its text; the parent never waits for a child that will not answer.
#include <functional>

namespace tarnwick::testing {

// Kilobytes (as getrusage counts them) the work added to the child's peak.
long PeakKilobytesAdded(const std::function<void()>& work);

}  // namespace tarnwick::testing
