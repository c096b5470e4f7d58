#pragma once
// The diagnostic log of a profile: "logs/diagnostic.log", one protected line per event (ProfileFile form,
// name "diagnostic"), rotated to "diagnostic.log.1" once it reaches 1 MiB.
//
// Plain line: local time (round trip, seven fractional digits and the offset), "pid=", the caller's event
// text, the caller's member name and line, then for a failure its kind with the library fields and
// " at=Type.Method:line" of the throw site, and only during an advanced-diagnostics period "message=" with
// the detail masked to fixed labels. Writes run one after another on a background thread so that logging
// never blocks the caller; at most 128 lines wait, later ones are dropped, and a failed write loses its
// line: logging never throws.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/SerialWorker.h"
#include "diagnostics/DiagnosticWindow.h"

namespace tarnwick {

class DiagnosticLog {
public:
    static constexpr std::uintmax_t kRotateAbove = 1'048'575;
    static constexpr int kMaxWaiting = 128;

    // `window` (may be null) tells whether details may be written; it must outlive the log.
    DiagnosticLog(std::filesystem::path profile, DiagnosticWindow* window);
    DiagnosticLog(const DiagnosticLog&) = delete;
    // Writes what is waiting, then stops.
    ~DiagnosticLog();

    // Queues one line; returns at once. Nothing is written when device protection is unavailable.
    void Diagnostic(std::string_view event, std::exception_ptr failure = nullptr,
                    std::optional<std::string_view> detail = std::nullopt,
                    std::source_location caller = std::source_location::current());
    // Ready once every line queued so far is written (or lost).
    std::shared_future<void> PendingDiagnostics();

    std::filesystem::path File() const { return profile_ / "logs" / "diagnostic.log"; }

    // The plain line, without the time and pid prefix: what Diagnostic protects and appends.
    static std::string Describe(std::string_view event, std::exception_ptr failure, std::source_location caller,
                                std::optional<std::string_view> detail);
    // " at=Type.Method:line" of a throw site in the program's own code, else empty.
    static std::string Location(const std::source_location& where);
    // The unqualified function name of a source location ("Go" for "void tarnwick::Inbox::Go(int)").
    static std::string MemberName(const std::source_location& where);

    // Lets tests see the queue limit without racing the writer: while held, no line is written.
    void PauseWrites(bool paused);

private:
    void Write(const std::string& text);

    std::filesystem::path profile_;
    DiagnosticWindow* window_;
    std::mutex lock_;  // the count and the tail, and the order in which lines are posted
    int count_ = 0;
    std::shared_future<void> tail_;
    SerialWorker writer_;  // last: joined before what its jobs use goes
};

// A failure's kind in one word: name() of the program's own kinds, the unqualified type name of others.
std::string FailureKind(const std::exception& failure);

// Local time in round-trip form: 2026-12-31T09:05:00.1234567+01:00.
std::string RoundTripNow();

}  // namespace tarnwick
