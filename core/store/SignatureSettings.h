#pragma once
// One account's signature setting as the "signatures" table keeps it (a plain version, an HTML version,
// which of the two is used, and when it is added), and the block a new message or a reply gets from it.
// An account without a row has the defaults below: empty texts, the plain version, on for new messages
// and off for replies.
#include <optional>
#include <string>

#include "store/SignatureBlock.h"

namespace tarnwick {

struct SignatureSettings {
    std::string Text;
    std::string Html;
    bool UseHtml = false;
    bool NewMessages = true;
    bool Replies = false;

    bool operator==(const SignatureSettings&) const = default;

    // The block for a new message (isReply false) or a reply or forward, none when the switch for that
    // kind is off or the signature has nothing readable. An HTML version is sanitised first; its text is
    // what the sanitised fragment reads as, or "[Image]" for a fragment made only of images.
    static std::optional<SignatureBlock> ForMessage(const SignatureSettings& settings, bool isReply);
};

}  // namespace tarnwick
