#pragma once
// Inbox watching: one IMAP connection kept in IDLE on the INBOX (RFC 2177), telling the window as soon
// as the server reports a change there, so that it can check that account at once instead of waiting
// for its timer. The watcher reconnects by itself after failures, with a pause that doubles from 5 s up
// to 120 s (plus 0 to 2 s of jitter, so that several accounts do not all come back at once after an
// outage), and says whether it is listening. It never reads or writes the store.
//
// listening(true) each time the INBOX is open and watched, listening(false) at every end of an attempt;
// signal() right after listening(true) (mail may have come while nobody listened) and at every change of
// the message count, of a message's flags, or removal. signal() runs on the watcher's thread: it must
// only hand the event over and return.
//
// Ends for good on the caller's cancellation (IDLE is ended with DONE at once and abandoned 3 s later),
// on a server without IDLE, and on failures that retrying cannot cure (refused login, Google's refusals,
// a failed TLS handshake, a not-supported error). Nothing is reported beyond listening(false).
//
// The window's listener switch is off: in this system no watcher is started; new mail is found by the
// mail checks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace tarnwick {

class ImapClient;
class MailTransport;

// One IDLE command on an open folder: ended with DONE once `done` is asked, abandoned (the connection
// cancelled) once `abort` is. changed() for each untagged EXISTS, EXPUNGE or FETCH. Returns how it ended;
// a refusal of the server throws ImapCommandException, a broken connection what the client throws.
class ImapIdle {
public:
    enum class End { ServerEnded, Done };
    static End Run(ImapClient& client, std::stop_token done, std::stop_token abort, const std::function<void()>& changed);
    // The untagged answers that tell of a change in the open folder.
    static bool Change(std::string_view line);
};

class InboxWatch {
public:
    struct Timing {
        // Waits on the token; false when the token asked to stop first.
        std::function<bool(std::chrono::seconds, std::stop_token)> Pause;
        std::function<int()> Jitter;          // 0, 1 or 2
        std::function<std::int64_t()> NowMs;  // monotonic
        std::chrono::milliseconds Login{50'000}, Done{240'000}, Abort{270'000}, Grace{3'000};
    };
    static Timing SystemTiming();

    static constexpr int kFirstPause = 5, kLongestPause = 120;
    static constexpr std::int64_t kShortestIdleMs = 1'000;

    explicit InboxWatch(const MailTransport& transport, Timing timing = SystemTiming())
        : transport_(transport), timing_(std::move(timing)) {}

    void Run(const std::function<void(bool)>& listening, const std::function<void()>& signal, std::stop_token stop) const;

private:
    enum class Next { Retry, End };
    Next Attempt(const std::function<void(bool)>& listening, const std::function<void()>& signal, std::stop_token stop,
                 int& pause) const;

    const MailTransport& transport_;
    Timing timing_;
};

}  // namespace tarnwick
