#pragma once
// A server draft taken apart for editing again: its headers as the composer's text fields, its plain
// text (or, without one, the text of its HTML), its HTML for the formatting snapshot, its attached
// files and the photos it placed in the text (the related parts whose Content-ID the composer made).
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "mail/Upload.h"

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

struct ReopenedDraft {
    std::string Subject, To, Cc, Bcc;
    std::optional<std::string> InReplyTo;
    // Line feeds only.
    std::string Body;
    std::optional<std::string> Html;
    std::vector<Upload> Files;
    std::vector<InlinePhoto> Photos;

    // budget: the bytes the photos and files may take together (at most the per-message limit); more,
    // or an attached part without content (an attached message), is a NotSupportedException. unnamed:
    // the name of a file that has none. The photos are those InlinePhoto::Restore finds.
    static ReopenedDraft Read(GMimeMessage* message, std::int64_t budget, const std::string& unnamed,
                              std::stop_token stop = {});
};

// What the cached Drafts list keeps of a draft just stored: its date (Unix seconds), Message-ID, subject
// and To list as text.
struct DraftSummary {
    std::int64_t Date = 0;
    std::string MessageId, Subject, To;
    static DraftSummary Of(GMimeMessage* message);
};

}  // namespace tarnwick
