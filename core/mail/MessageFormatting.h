#pragma once
// The HTML body of a composed message: the text with its style runs as spans, its placed photos as
// cid: images and the HTML signature in place of its plain text, and for drafts a snapshot of the style
// bytes (one per UTF-16 code unit of the text) that lets a reopened draft get its formatting back.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "mail/SignatureBlock.h"

namespace tarnwick {

class MessageFormatting {
public:
    enum Style : std::uint8_t { Bold = 1, Italic = 2, Underline = 4, Strikethrough = 8, Large = 16, Highlight = 32 };

    // A placed photo: its marker character (a BMP private-use code unit) -> (Content-ID, width in px).
    using PhotoTable = std::map<char16_t, std::pair<std::string, std::int32_t>>;

    // None when there is neither a photo nor a styled character: then the signature's own rendering,
    // or none at all (the message stays plain text). A style array whose length is not the text's
    // UTF-16 length is an ArgumentException.
    static std::optional<std::string> Render(const std::string& text, const std::optional<Bytes>& styles,
                                             const std::optional<SignatureBlock>& signature, bool withSnapshot,
                                             const std::optional<PhotoTable>& photos);

    static constexpr const char* SnapshotOpening = "<!--tarnwick-format:";
};

}  // namespace tarnwick
