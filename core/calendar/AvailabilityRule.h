#pragma once
// One followed availability copy: the busy time of a source calendar of one account copied into a
// target calendar of another, as a row of "availability_rules_v1". Rules belong to the cloud sync
// space of this device and are only read and changed within it.
#include <string>

namespace tarnwick {

struct AvailabilityRule {
    std::string Id;     // 32 lower-case hexadecimal digits
    std::string Space;  // the device's sync space
    int Source = 0;     // account ids
    int Target = 0;
    std::string From;  // absolute https URLs of the source and target calendar collections
    std::string To;
    std::string Label;  // title of the copies
    bool Paused = false;
    bool IncludeDetails = false;  // copy title and place of events that may be shared

    friend bool operator==(const AvailabilityRule&, const AvailabilityRule&) = default;
};

}  // namespace tarnwick
