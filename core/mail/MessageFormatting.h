#pragma once
// The style bytes of one draft's body and the HTML body made of them.
//
// The body is plain text; every UTF-16 code unit of it has one style byte of bit flags (bits 6 and 7
// always clear). The list is either empty (every character plain: a message without formatting never
// stores a byte) or exactly one byte per code unit, kept in step with each edit by Replace, which
// touches only the changed middle found by the common prefix and suffix. Render turns text and bytes
// into the HTML body: style runs as spans, placed photos as cid: images, the HTML signature in place of
// its plain text, and for drafts a snapshot of the bytes in a trailing comment that Restore reads back.
// Restore and RestoreSnapshot read bytes from outside (a server's message, a stored draft): they never
// throw and leave the list as it was unless the snapshot fits the text exactly.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "store/SignatureBlock.h"

namespace tarnwick {

class MessageFormatting {
public:
    enum Style : std::uint8_t { Bold = 1, Italic = 2, Underline = 4, Strikethrough = 8, Large = 16, Highlight = 32 };

    MessageFormatting() = default;

    // The byte at a position; 0 outside the list (so for every position while it is empty).
    std::uint8_t At(std::ptrdiff_t position) const;
    // Brings the list from oldText to newText. style: the byte of the inserted characters; without one
    // they take the byte before the insertion point, or the one after it at the start of a line.
    // limit: an upper bound on the common prefix (the caret after the edit), so typing a character
    // equal to the one after it inserts at the caret.
    void Replace(std::u16string_view oldText, std::u16string_view newText, std::optional<std::uint8_t> style = {},
                 std::optional<std::ptrdiff_t> limit = {});
    // Sets (on) or clears the flag bits on the characters start..end-1; flag 0 clears every style.
    void Apply(std::size_t textLength, std::size_t start, std::size_t end, std::uint8_t flag, bool on);
    // The snapshot comment of html, when it fits text, replaces the list.
    bool Restore(std::u16string_view text, const std::optional<std::string>& html);
    // Empty, or one byte below 64 per code unit, a low surrogate carrying its high surrogate's byte.
    static bool ValidSnapshot(std::u16string_view text, const Bytes& bytes);
    // Replaces the whole list when the snapshot is valid (empty bytes empty it).
    bool RestoreSnapshot(std::u16string_view text, const Bytes& bytes);
    const Bytes& Styles() const { return styles_; }
    bool Empty() const { return styles_.empty(); }

    // A placed photo: its marker character (a BMP private-use code unit) -> (Content-ID, width in px).
    using PhotoTable = std::map<char16_t, std::pair<std::string, std::int32_t>>;

    // None when there is neither a photo nor a styled character: then the signature's own rendering,
    // or none at all (the message stays plain text). A style array whose length is not the text's
    // UTF-16 length is an ArgumentException.
    static std::optional<std::string> Render(const std::string& text, const std::optional<Bytes>& styles,
                                             const std::optional<SignatureBlock>& signature, bool withSnapshot,
                                             const std::optional<PhotoTable>& photos);

    static constexpr std::string_view SnapshotOpening = "<!--tarnwick-format:";

private:
    Bytes styles_;
};

}  // namespace tarnwick
