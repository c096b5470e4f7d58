#pragma once
// The MIME message of an account from the composer's state, and the bytes it is sent and stored as.
// Nothing here touches the network.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "store/SignatureBlock.h"
#include "mail/Upload.h"

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

struct GObjectUnref {
    void operator()(void* object) const;
};
// A MIME message owned by its holder.
using MimeMessagePtr = std::unique_ptr<GMimeMessage, GObjectUnref>;

class MessageComposer {
public:
    // address: the account's, the only sender it writes.
    explicit MessageComposer(std::string address) : address_(std::move(address)) {}

    // From is the account address, To/Cc/Bcc are parsed from the typed lists, each placed photo becomes a
    // related part with a new Content-ID, and the HTML body (when the text has styles, photos or an HTML
    // signature) an alternative to the plain text. A sent message needs a recipient and shows "[Photo]"
    // for each photo in its plain text; a draft keeps the markers. A bad address list is a
    // FormatException; two photos with one marker an ArgumentException.
    MimeMessagePtr Compose(const std::string& to, const std::string& cc, const std::string& bcc,
                           const std::string& subject, const std::string& body, const std::vector<Upload>& attachments,
                           const std::string& inReplyTo, bool draft, const std::optional<SignatureBlock>& signature,
                           const std::optional<Bytes>& styles, const std::optional<std::vector<InlinePhoto>>& photos) const;
    // The bytes of a message with CRLF line ends; for sending, without its Bcc header. A large message
    // is better read from a SpooledMessage.
    static Bytes Serialize(GMimeMessage* message, bool forSending);
    // Re-encodes the 8-bit content an attached message brought along (quoted-printable or base64), for
    // a server that does not take 8BITMIME.
    static void ToSevenBit(GMimeMessage* message);
    // The local domain of inline-photo Content-IDs ("twk-photo-<marker>-<width>-<guid>@" + this); the
    // draft reader recognises photos by it. Reserved: no real host has it.
    static constexpr const char* PhotoDomain = "photo.tarnwick.invalid";

private:
    std::string address_;
};

}  // namespace tarnwick
