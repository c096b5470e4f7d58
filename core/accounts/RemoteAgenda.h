#pragma once
// One calendar of a Google or Microsoft account that the user may show and synchronise: the provider's
// calendar id, its name, its colour ("#" and six hexadecimal digits) and whether it may be written.
#include <string>

namespace tarnwick {

struct RemoteAgenda {
    std::string Id;
    std::string Name;
    std::string Color;
    bool Writable = false;
    bool operator==(const RemoteAgenda&) const = default;
};

}  // namespace tarnwick
