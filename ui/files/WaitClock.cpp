/*
 * Provides two clocks behind one interface: one wraps a QTimer per wait, the other keeps a list of
 * entries that only Advance runs. In both, the caller owns the returned timer, and dropping it
 * cancels the wait.
 */
#include "files/WaitClock.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace tarnwick {
namespace {

class QtTimer final : public WaitTimer {
public:
    QtTimer(std::chrono::milliseconds delay, QObject* context, std::function<void()> due) {
        timer_.setSingleShot(true);
        timer_.setInterval(delay);
        // With context as the receiver, Qt cuts the connection when context is deleted.
        QObject::connect(&timer_, &QTimer::timeout, context, [due = std::move(due)] { due(); });
        timer_.start();
    }
    void Restart() override { timer_.start(); }

private:
    QTimer timer_;
};

class QtClock final : public WaitClock {
public:
    std::unique_ptr<WaitTimer> Start(std::chrono::milliseconds delay, QObject* context,
                                     std::function<void()> due) override {
        return std::make_unique<QtTimer>(delay, context, std::move(due));
    }
};

}  // namespace

std::shared_ptr<WaitClock> WaitClock::System() {
    static const auto clock = std::make_shared<QtClock>();
    return clock;
}

struct ManualClock::Entry {
    std::chrono::milliseconds delay, at;
    QPointer<QObject> context;
    std::function<void()> due;
    bool live = true;
};

class ManualClock::Timer final : public WaitTimer {
public:
    Timer(ManualClock& clock, std::shared_ptr<Entry> entry) : clock_(clock), entry_(std::move(entry)) {}
    // Only marks the entry; Advance removes it on its next pass.
    ~Timer() override { entry_->live = false; }
    // With a delay of 180 s, a restart at 170 s moves the end to 350 s. The clock must still exist
    // here.
    void Restart() override { entry_->at = clock_.now_ + entry_->delay; }

private:
    ManualClock& clock_;
    std::shared_ptr<Entry> entry_;
};

std::unique_ptr<WaitTimer> ManualClock::Start(std::chrono::milliseconds delay, QObject* context,
                                              std::function<void()> due) {
    auto entry = std::make_shared<Entry>(Entry{delay, now_ + delay, context, std::move(due)});
    entries_.push_back(entry);
    return std::make_unique<Timer>(*this, entry);
}

// Time moves from wait to wait, so a callback that starts a 5 ms wait at 160 ms has it run at 165
// ms within the same step, if the step reaches that far. A wait due exactly at the end runs too.
void ManualClock::Advance(std::chrono::milliseconds step) {
    const std::chrono::milliseconds end = now_ + step;
    for (;;) {
        // Repeated on each pass, since a callback may have dropped timers or deleted a context.
        std::erase_if(entries_, [](const auto& e) { return !e->live || !e->context; });
        auto next = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a->at < b->at; });
        if (next == entries_.end() || (*next)->at > end) break;
        // Copied and erased before the call: due may add entries, which would invalidate the
        // iterator.
        const std::shared_ptr<Entry> entry = *next;
        entries_.erase(next);
        now_ = std::max(now_, entry->at);
        entry->live = false;
        entry->due();
    }
    now_ = end;
}

int ManualClock::Pending() const {
    return static_cast<int>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->live && e->context; }));
}

}  // namespace tarnwick
