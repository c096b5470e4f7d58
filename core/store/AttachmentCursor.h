#pragma once
// The position of one row of the attachment listing, and the keyset cursor of the page after it: the
// message's stamp and id (newest first) and the attachment's ordinal within the message, -1 for a
// message whose names are not known (one row alone).
#include <cstdint>
#include <string>

namespace tarnwick {

struct AttachmentCursor {
    std::int64_t Stamp = 0;
    std::int32_t MessageId = 0;
    std::int32_t Ordinal = -1;

    std::string ToString() const {
        return "AttachmentCursor { Stamp = " + std::to_string(Stamp) + ", MessageId = " + std::to_string(MessageId) +
               ", Ordinal = " + std::to_string(Ordinal) + " }";
    }
    bool operator==(const AttachmentCursor&) const = default;
};

}  // namespace tarnwick
