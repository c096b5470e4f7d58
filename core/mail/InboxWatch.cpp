/*
 * Keeps one IMAP connection waiting in IDLE and reports changes through callbacks. The outer loop
 * makes one attempt after another with a growing pause between them; an attempt logs in, opens the
 * inbox and renews IDLE on the same connection until something ends it. How an attempt ends is
 * decided by the exception that leaves it, which is sorted into retry or stop. Two stop tokens
 * steer each IDLE: one asks for an orderly end with DONE, the other gives the command up.
 */
#include "mail/InboxWatch.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>

#include "accounts/GoogleMail.h"
#include "base/DeadlineThread.h"
#include "base/Errors.h"
#include "mail/ImapClient.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "text/Case.h"

namespace tarnwick {

namespace {

// How long one look for data may last, and so roughly how late a stop request is noticed during
// IDLE.
constexpr std::chrono::milliseconds kLook{200};

// A stop source that follows the caller's token and stops by itself after a time.
class Limited {
public:
    // If the caller's token has already stopped, the callback runs inside this constructor and the
    // source starts out stopped. An empty token leaves the time limit and Source() as the ways to
    // stop it.
    Limited(std::stop_token caller, std::chrono::milliseconds limit)
        : follow_(caller, [this] { source_.request_stop(); }),
          deadline_(DeadlineThread::Shared().After(limit, source_)) {}
    std::stop_token Token() const { return source_.get_token(); }
    std::stop_source& Source() { return source_; }

private:
    // Declared first because the other two members use it: it exists before they are built and
    // outlives them on destruction.
    std::stop_source source_;
    std::stop_callback<std::function<void()>> follow_;
    DeadlineThread::Registration deadline_;
};

bool Tagged(std::string_view line, std::string_view tag) {
    // Requiring the space keeps tag 12 from matching "120 OK", and guarantees that the completion
    // check can skip tag and space without leaving the line.
    return line.size() > tag.size() && line.substr(0, tag.size()) == tag && line[tag.size()] == ' ';
}

}  // namespace

bool ImapIdle::Change(std::string_view line) {
    // "* 23 EXISTS", "* 4 EXPUNGE", "* 7 FETCH (FLAGS (\Seen))"
    if (!line.starts_with("* ")) return false;
    line.remove_prefix(2);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // A number must come first, so status lines such as "* OK Still here" are not taken for
    // changes. In "* 23 EXISTS" two digits are counted and the word starts right after the space.
    if (digits == 0 || digits >= line.size() || line[digits] != ' ') return false;
    const std::string_view word = line.substr(digits + 1);
    return StartsWithAsciiIgnoreCase(word, "EXISTS") || StartsWithAsciiIgnoreCase(word, "EXPUNGE") ||
           StartsWithAsciiIgnoreCase(word, "FETCH");
}

// Runs in three stages: wait for the server's "+", watch until asked to finish, then send DONE and
// read up to the tagged answer. Changes are reported in each stage, and a tagged answer before
// DONE means that the server ended the command itself.
ImapIdle::End ImapIdle::Run(ImapClient& client, std::stop_token done, std::stop_token abort,
                            const std::function<void()>& changed) {
    const std::string tag = client.Send(abort, "IDLE");
    const auto completion = [&](const std::string& line) {
        if (!StartsWithAsciiIgnoreCase(std::string_view(line).substr(tag.size() + 1), "OK"))
            throw ImapCommandException("IDLE", " imap=No");
    };
    for (;;) {
        const std::string line = client.ReadLine(abort);
        if (line.starts_with("+")) break;
        if (Tagged(line, tag)) {
            completion(line);
            return End::ServerEnded;
        }
        if (Change(line) && changed) changed();
    }
    while (!done.stop_requested()) {
        if (abort.stop_requested()) throw OperationCanceledException();
        // Waiting in short looks instead of blocking in a read lets the loop come back to both
        // tokens while the server is silent.
        if (!client.AwaitData(kLook)) continue;
        const std::string line = client.ReadLine(abort);
        if (Tagged(line, tag)) {
            completion(line);
            return End::ServerEnded;
        }
        if (Change(line) && changed) changed();
    }
    // Sent without a tag because DONE continues the running IDLE command and is not a command of
    // its own.
    client.WriteUntagged(abort, "DONE");
    for (;;) {
        const std::string line = client.ReadLine(abort);
        if (Tagged(line, tag)) {
            completion(line);
            return End::Done;
        }
        if (Change(line) && changed) changed();
    }
}

InboxWatch::Timing InboxWatch::SystemTiming() {
    Timing timing;
    timing.Pause = [](std::chrono::seconds wait, std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock held(lock);
        // Nobody notifies this condition, and its predicate stays false, so the pause ends by time
        // or by the token and not by a spurious wake-up.
        wake.wait_for(held, stop, wait, [] { return false; });
        return !stop.stop_requested();
    };
    timing.Jitter = [] {
        // One generator for every watcher, behind its lock.
        static std::mutex lock;
        static std::mt19937 generator{std::random_device{}()};
        const std::lock_guard held(lock);
        return std::uniform_int_distribution<int>(0, 2)(generator);
    };
    timing.NowMs = [] {
        using namespace std::chrono;
        // The steady clock keeps the measured IDLE time right when the system clock is set.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
    return timing;
}

void InboxWatch::Run(const std::function<void(bool)>& listening, const std::function<void()>& signal,
                     std::stop_token stop) const {
    if (transport_.Profile().Pop) return;
    // With no healthy period in between, the pauses run 5, 10, 20, 40, 80 and then 120 seconds.
    // Attempt gets this by reference and sets it back to 5 after a healthy period.
    int pause = kFirstPause;
    while (!stop.stop_requested()) {
        if (Attempt(listening, signal, stop, pause) == Next::End) return;
        // The jitter is added for this wait alone and does not enter the doubling.
        if (!timing_.Pause(std::chrono::seconds(pause + timing_.Jitter()), stop)) return;
        pause = std::min(pause * 2, kLongestPause);
    }
}

InboxWatch::Next InboxWatch::Attempt(const std::function<void(bool)>& listening, const std::function<void()>& signal,
                                     std::stop_token stop, int& pause) const {
    // End is the default, so the empty handlers below stop the watcher; Retry is set in the
    // catch-all alone.
    Next next = Next::End;
    try {
        ImapClient client;
        Limited login(stop, timing_.Login);
        bool idle = true;
        try {
            transport_.Login(client, false, login.Token());
            idle = client.Has("IDLE");
            if (!idle) client.Disconnect(login.Token());
            else client.Open("INBOX", true, login.Token());
        } catch (const OperationCanceledException&) {
            // The caller's stop and the login limit arrive as the same exception. The limit is
            // turned into a time-out so that it reaches the catch-all and is retried instead of
            // ending the watch.
            if (stop.stop_requested()) throw;
            throw TimeoutException();  // the login limit, not the caller
        }
        if (idle) {
            if (listening) listening(true);
            if (signal) signal();
        }
        while (idle && !stop.stop_requested()) {
            Limited done(stop, timing_.Done);
            // Given an empty token on purpose: the caller's stop ends IDLE through done, and
            // aborting at the same moment would leave no time for DONE and its answer.
            Limited abort(std::stop_token{}, timing_.Abort);
            // On the caller's cancellation IDLE ends at once and is abandoned after the grace.
            std::mutex graceLock;
            std::optional<DeadlineThread::Registration> grace;
            // Declared after grace and its lock, so it is destroyed before them; its destructor
            // waits for a callback still running on another thread.
            std::stop_callback<std::function<void()>> onStop(stop, [&] {
                const std::lock_guard held(graceLock);
                grace = DeadlineThread::Shared().After(timing_.Grace, abort.Source());
            });
            const std::int64_t started = timing_.NowMs();
            ImapIdle::Run(client, done.Token(), abort.Token(), signal);
            // Tested before the duration, so that an IDLE cut short by the caller is not taken for
            // a failure.
            if (stop.stop_requested()) break;
            // A server that ends IDLE at once would otherwise be asked again in a tight loop.
            // Throwing before the reset below lets the pause keep growing.
            if (timing_.NowMs() - started < kShortestIdleMs) throw IOException("IDLE interrompu");
            pause = kFirstPause;  // a healthy period ends the back-off
        }
    } catch (const OperationCanceledException&) {
    } catch (const MailAuthenticationException&) {
    } catch (const GoogleMailException&) {
    } catch (const TlsHandshakeException&) {
    } catch (const NotSupportedException&) {
    } catch (const std::bad_alloc&) {
        // The rethrow skips the common exit below, so the end of listening is reported here.
        if (listening) listening(false);
        throw;
    } catch (...) {
        // Network, time limits, protocol errors, "TLS requis", "IDLE interrompu": worth another try.
        next = stop.stop_requested() ? Next::End : Next::Retry;
    }
    if (listening) listening(false);
    return next;
}

}  // namespace tarnwick
