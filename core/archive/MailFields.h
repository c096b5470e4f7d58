#pragma once
// The five texts the local archive keeps beside a message's raw bytes for its list and its search,
// whichever reader derived them from the file.
#include <cstdint>
#include <string>

namespace tarnwick {

struct MailFields {
    // The stamp of a message that carries no date: the first second of year 1 (UTC), which the archive
    // lists after every dated message and shows without a date.
    static constexpr std::int64_t NoDate = -62'135'596'800;

    std::string Sender;      // display form: name <address>, or one of the two
    std::string Recipients;  // To then Cc, each in display form, joined by ", "
    std::string Subject;
    std::string Body;        // displayable plain text
    std::int64_t Stamp = NoDate;  // Unix seconds, UTC

    bool operator==(const MailFields&) const = default;
};

}  // namespace tarnwick
