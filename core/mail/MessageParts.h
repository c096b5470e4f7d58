#pragma once
// Reading a message for display part by part: the body the reader shows and the images its HTML
// references, chosen from the body structure so that nothing else (attachments, the whole source) is
// downloaded.
#include <cstddef>
#include <cstdint>
#include <stop_token>

#include "mail/ImapFetch.h"
#include "reader/MailDocument.h"

namespace tarnwick {

class MessageParts {
public:
    // The document of a message from the folder the client has open and the message's summary with its
    // structure (FetchItem::Parts): the HTML body, else the text body (an HTML body over 4,000,000
    // bytes gives way to the text body), with the images the HTML references by Content-ID or
    // Content-Location, within 6,000,000 bytes each and 12,000,000 in all, among the first 64 image
    // parts. A body too large or that is not text gives an empty document with a preview notice.
    // InvalidDataException when the summary has no structure or the server does not return a part.
    static MailDocument Read(ImapClient& client, const ImapSummary& summary, std::stop_token stop);
    static constexpr std::uint64_t MaxBodyPart = 4'000'000;
    static constexpr std::size_t MaxImageCandidates = 64;
    static constexpr std::uint64_t MaxImagePart = 6'000'000, ImageBudget = 12'000'000;
};

}  // namespace tarnwick
