#pragma once
// The change feed: one long-lived GET "changes" whose event stream tells that the vault has a new
// revision ("data: N") or that its file objects changed ("data: objects N"). Each line is judged by
// itself; every other line (event names, identifiers, retry hints, comments, empty lines) is ignored
// but still counts as activity. The feed keeps nothing between connections: the consumer reconnects
// on a new client when an enumeration ends or fails.
//
// A feed is cold: Enumerate sends the request, one per enumeration. A step reads one line at a time
// and hands a revision over before the next line is read; the object callback runs on the stepping
// thread, between two reads. No line within the idle limit (counted from the start of each read) fails
// the step with OperationCanceledException although the caller did not cancel; a cancellation between
// two lines ends the sequence normally.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/DeadlineThread.h"
#include "base/SerialWorker.h"
#include "cloud/CloudDevice.h"

namespace tarnwick {

class CloudDevice::ChangeFeed {
public:
    static constexpr std::chrono::milliseconds kIdleLimit{35'000};
    static constexpr std::string_view kMediaType = "text/event-stream";

    // What one line of the stream says.
    struct Line {
        enum class Kind { Other, Revision, Objects } What = Kind::Other;
        std::int64_t Value = 0;
    };
    static Line Read(std::string_view line);
    // Whether a Content-Type value names the event-stream media type (exact, parameters not considered).
    static bool EventStream(const std::optional<std::string>& contentType);

    class Enumerator;

    ChangeFeed(CloudDevice& client, std::stop_token stop, std::function<void(std::int64_t)> onObjects)
        : client_(&client), stop_(std::move(stop)), onObjects_(std::move(onObjects)) {}

    // Tests shorten the idle limit.
    void SetIdleLimit(std::chrono::milliseconds limit) { idle_ = limit; }
    // A new enumeration; `stop` and the feed's token both stop it.
    Enumerator Enumerate(std::stop_token stop = {}) const;

private:
    CloudDevice* client_;
    std::stop_token stop_;
    std::function<void(std::int64_t)> onObjects_;
    std::chrono::milliseconds idle_ = kIdleLimit;
};

class CloudDevice::ChangeFeed::Enumerator {
public:
    Enumerator(CloudDevice& client, std::stop_token feed, std::stop_token enumeration,
               std::function<void(std::int64_t)> onObjects, std::chrono::milliseconds idle);
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;
    ~Enumerator();

    // The next revision (true), the normal end (false), or the step's failure. Steps must not overlap.
    bool MoveNext();
    std::int64_t Current() const noexcept { return current_; }
    // Releases the response early; NotSupportedException while a step is pending.
    void Dispose();

private:
    struct Shared;
    void Open();
    // The next line, none at the end of the body.
    std::optional<std::string> NextLine();
    bool CallerStopped() const { return feed_.stop_requested() || enumeration_.stop_requested(); }
    void Close() noexcept;

    CloudDevice* client_;
    std::stop_token feed_, enumeration_;
    std::function<void(std::int64_t)> onObjects_;
    std::chrono::milliseconds idle_;
    std::shared_ptr<Shared> shared_;
    std::stop_source transport_, idleSource_;
    DeadlineThread::Registration idleDeadline_;
    std::optional<std::stop_callback<std::function<void()>>> wakeFeed_, wakeEnumeration_, wakeIdle_;
    // The exchange, run aside: it hands the headers and the body over as they arrive.
    std::optional<Aside<void>> reader_;
    std::int64_t current_ = 0;
    bool opened_ = false, finished_ = false;
    bool bomPending_ = true, skipLineFeed_ = false;
    std::atomic<bool> pending_{false};
};

}  // namespace tarnwick
