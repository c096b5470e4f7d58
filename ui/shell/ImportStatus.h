#pragma once
// The running organizer job's status, shared by the job and its progress card; the job calls `Changed`
// after each change. UI thread only.
#include <cstdint>
#include <exception>
#include <functional>

namespace tarnwick {

struct ImportStatus {
    std::function<void()> Changed;
    std::int32_t Total = 0;  // 0 while not yet counted (a file is still being read)
    std::int32_t Done = 0;
    bool Restoring = false;
    bool Merging = false;
    bool Moving = false;
    bool Deleting = false;
    bool StopRequested = false;

    // The user's stop: jobs read StopRequested between items.
    void Stop() {
        StopRequested = true;
        if (Changed) Changed();
    }
    // A job's failure is that stop: a cancelled step after the stop was asked (a time limit cancels
    // its step too, without it).
    bool Stopped(std::exception_ptr failure) const;
};

}  // namespace tarnwick
