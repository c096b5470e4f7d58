#pragma once
// Which sentence a failed cloud operation shows, and how long automatic work then waits. The failure
// is told apart by its type and, for an HTTP exchange, by the status it carries (none when no answer
// came) or the way it failed on the network; never by its message. The first row that fits applies:
//
//   registration closed, 507, 403, 426, 413, throttling (429), TLS refused, 401, vault conflict,
//   no answer or a time-out, format, cryptographic, invalid data, anything else.
//
// The rows that depend on the controller's state (throttling: the back-off; 401: revocation of the
// current device) are only recognised here; the controller applies them.
#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace tarnwick {

struct CloudFailure {
    enum class Row {
        RegistrationClosed = 1,
        Storage = 2,
        AccessDenied = 3,
        UpgradeRequired = 4,
        TooLarge = 5,
        Throttled = 6,
        SecureConnection = 7,
        Revoked = 8,
        VaultConflict = 9,
        ConnectionLost = 10,
        Format = 11,
        Cryptographic = 12,
        InvalidData = 13,
        Unavailable = 14,
    };
    Row Kind = Row::Unavailable;
    // The French sentence (a format with "{0}" when Argument is set), empty for rows 6 and 8.
    std::string Text;
    // The French text for "{0}" (the item of a vault conflict, the service's host name).
    std::optional<std::string> Argument;
    // The row's own pause; none means the general back-off.
    std::optional<std::chrono::seconds> Pause;
    // The server's retry-after of a throttling answer.
    int RetryAfterSeconds = 0;
};

// The row of a failure; `hosted` chooses the sentence of row 14, `host` is the hosted service's name.
CloudFailure ClassifyCloudFailure(const std::exception_ptr& failure, bool hosted, const std::string& host);

// The French words a vault conflict's kind names ("event" gives "un événement").
std::string ConflictItem(const std::string& kind);

}  // namespace tarnwick
