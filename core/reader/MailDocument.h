#pragma once
// The prepared body of one message as the reader, the document cache and the HTML preparation see
// it: its plain text, its HTML, its inline images and an optional notice about a partial body.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "reader/InlineImages.h"

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeObject GMimeObject;

namespace tarnwick {

struct MailDocument {
    // Limits of one document's images: they bound its memory and the size of its stored row.
    static constexpr std::size_t kMaxImages = 64;
    static constexpr std::size_t kMaxImageText = 10'000'000;  // tested before a part is decoded
    static constexpr std::int64_t kMaxPartBytes = 6'000'000;  // encoded content of one part

    std::string Text;  // for previews, text display and search; empty when the message has none
    std::optional<std::string> Html;
    // Never null. Shared by copies of a document, and compared by identity, not by content.
    std::shared_ptr<InlineImages> Images = std::make_shared<InlineImages>();
    std::optional<std::string> PreviewNotice;  // French sentence shown with a partial body

    // Text is the plain body, else the HTML body as plain text; images only when there is HTML.
    static MailDocument FromMessage(GMimeMessage* message);
    // The message's plain-text body as Text would take it; none when it has no text/plain body.
    static std::optional<std::string> PlainText(GMimeMessage* message);
    // The document of a raw MIME message; FormatException when it cannot be parsed.
    static MailDocument FromSource(std::span<const std::uint8_t> raw);
    // Adds a part as a data URL under "cid:" + Content-ID, else its Content-Location, when it
    // qualifies (a supported image type within the limits, a key not taken yet); nothing otherwise.
    static void AddImage(MailDocument& document, GMimeObject* part);

    std::string ToString() const;
    bool operator==(const MailDocument& other) const {
        return Text == other.Text && Html == other.Html && Images == other.Images &&
               PreviewNotice == other.PreviewNotice;
    }
};

}  // namespace tarnwick
