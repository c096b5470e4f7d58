#pragma once
// The checks a message goes through before it is sent: an empty subject, an attachment the text
// announces but that is missing, a Bcc address that also stands in To or Cc (and so would be seen),
// and an earlier send of the draft whose outcome is unknown. Which checks run is a preference.
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/SignatureBlock.h"

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

struct SendReview {
    bool Subject = true, Attachment = true, Bcc = true;
    bool operator==(const SendReview&) const = default;

    // The findings, as bits.
    static constexpr std::uint32_t kNoSubject = 1, kAttachmentMissing = 2, kBccVisible = 4, kUncertain = 8;

    // uncertain: an earlier send of this draft has an unknown outcome (always reported).
    static std::uint32_t Evaluate(const SendReview& review, GMimeMessage* message, std::string_view body,
                                  const std::optional<SignatureBlock>& signature, bool hasAttachments,
                                  bool uncertain);
    // The body (UTF-8), without its signature, quoted lines and any forwarded message below the
    // forward line, speaks of an attachment in French, English, Italian or German.
    static bool MentionsAttachment(std::string_view body, const std::optional<SignatureBlock>& signature);
};

}  // namespace tarnwick
