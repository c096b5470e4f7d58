#pragma once
// The window benchmarks' wait: the event loop runs until a condition holds, so the window's own answers
// (store reads, renders) arrive as they would for a user.
#include <QCoreApplication>
#include <chrono>
#include <functional>

namespace tarnwick::bench {

// Runs the event loop until done holds (or a minute passes); false when the minute passed.
inline bool Spin(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace tarnwick::bench
