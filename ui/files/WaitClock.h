#pragma once
// The clock the mail files page waits on: the search box's pause, the preview's and the save's time
// limits. Each wait is a timer that can be restarted (a save's limit counts the time without
// progress) and is forgotten when dropped. The window's runs on Qt's timers; tests put a clock they
// move by hand, so a three-minute limit passes in a step. UI thread only.
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

class WaitTimer {
public:
    virtual ~WaitTimer() = default;
    // The whole delay again from now.
    virtual void Restart() = 0;
};

class WaitClock {
public:
    virtual ~WaitClock() = default;
    // Runs due once, delay from now, unless the timer is restarted first (then from then), dropped, or
    // context is deleted.
    virtual std::unique_ptr<WaitTimer> Start(std::chrono::milliseconds delay, QObject* context,
                                             std::function<void()> due) = 0;

    // Qt's single-shot timers.
    static std::shared_ptr<WaitClock> System();
};

// A clock moved by hand (tests): Advance runs every wait that falls due, in order.
class ManualClock final : public WaitClock {
public:
    std::unique_ptr<WaitTimer> Start(std::chrono::milliseconds delay, QObject* context,
                                     std::function<void()> due) override;
    void Advance(std::chrono::milliseconds step);
    // Waits not yet due.
    int Pending() const;

private:
    struct Entry;
    class Timer;
    std::chrono::milliseconds now_{0};
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace tarnwick
