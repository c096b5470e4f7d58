#include "mail/MessageFormatting.h"

#include <algorithm>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

std::string SpanStyle(std::uint8_t b) {
    std::string css;
    if (b & MessageFormatting::Bold) css += "font-weight:bold;";
    if (b & MessageFormatting::Italic) css += "font-style:italic;";
    if (b & MessageFormatting::Large) css += "font-size:20px;";
    if (b & MessageFormatting::Highlight) css += "background-color:#ffea83;color:#171717;";
    if (b & (MessageFormatting::Underline | MessageFormatting::Strikethrough)) {
        css += "text-decoration:";
        if (b & MessageFormatting::Underline) css += " underline";
        if (b & MessageFormatting::Strikethrough) css += " line-through";
        css += ";";
    }
    return css;
}

constexpr std::uint8_t kStyleBits = 63;

bool LowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::uint8_t MessageFormatting::At(std::ptrdiff_t position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= styles_.size()) return 0;
    return styles_[static_cast<std::size_t>(position)];
}

void MessageFormatting::Replace(std::u16string_view oldText, std::u16string_view newText,
                                std::optional<std::uint8_t> style, std::optional<std::ptrdiff_t> limit) {
    if (oldText == newText) return;
    const std::size_t m = std::min(oldText.size(), newText.size());
    const std::size_t bound = limit && *limit >= 0 && static_cast<std::size_t>(*limit) < m ? static_cast<std::size_t>(*limit) : m;
    std::size_t i = 0;
    while (i < bound && oldText[i] == newText[i]) ++i;
    std::size_t c = 0;
    while (c < m - i && oldText[oldText.size() - 1 - c] == newText[newText.size() - 1 - c]) ++c;
    // Typing at the start of a line takes the style of what follows; elsewhere it continues the one before.
    const std::uint8_t inserted =
        style ? *style : At(i == 0 || oldText[i - 1] == u'\n' ? static_cast<std::ptrdiff_t>(i) : static_cast<std::ptrdiff_t>(i) - 1);
    if (styles_.empty()) {
        if (inserted == 0) return;
        styles_.assign(oldText.size(), 0);
    }
    // The list always matches oldText; one that does not (a caller's slip) is brought to its length
    // first, so the edit below stays inside it.
    styles_.resize(oldText.size(), 0);
    const auto at = styles_.begin() + static_cast<std::ptrdiff_t>(i);
    styles_.erase(at, at + static_cast<std::ptrdiff_t>(oldText.size() - i - c));
    styles_.insert(styles_.begin() + static_cast<std::ptrdiff_t>(i), newText.size() - i - c, inserted);
}

void MessageFormatting::Apply(std::size_t textLength, std::size_t start, std::size_t end, std::uint8_t flag, bool on) {
    if (styles_.empty()) styles_.assign(textLength, 0);
    end = std::min(end, styles_.size());
    for (std::size_t p = start; p < end; ++p) {
        const std::uint8_t b = styles_[p];
        styles_[p] = flag == 0 ? 0 : static_cast<std::uint8_t>(on ? (b | flag) : (b & ~flag));
    }
}

bool MessageFormatting::ValidSnapshot(std::u16string_view text, const Bytes& bytes) {
    if (bytes.empty()) return true;
    if (bytes.size() != text.size()) return false;
    for (std::size_t p = 0; p < bytes.size(); ++p) {
        if (bytes[p] > kStyleBits) return false;
        if (p > 0 && LowSurrogate(text[p]) && bytes[p] != bytes[p - 1]) return false;
    }
    return true;
}

bool MessageFormatting::RestoreSnapshot(std::u16string_view text, const Bytes& bytes) {
    if (!ValidSnapshot(text, bytes)) return false;
    styles_ = bytes;
    return true;
}

bool MessageFormatting::Restore(std::u16string_view text, const std::optional<std::string>& html) {
    if (!html) return false;
    const std::size_t opening = html->find(SnapshotOpening);
    if (opening == std::string::npos) return false;
    const std::size_t from = opening + SnapshotOpening.size();
    const std::size_t closing = html->find("-->", from);
    if (closing == std::string::npos || closing == from) return false;
    const std::string_view payload = std::string_view(*html).substr(from, closing - from);
    // Checked before decoding, so an oversized comment costs nothing.
    if (payload.size() > 2 * text.size() + 4) return false;
    Bytes buffer;
    try {
        buffer = Base64Decode(payload);
    } catch (const FormatException&) {
        return false;
    }
    // A body read back may end with one line feed more than the snapshot counted; it stays plain.
    if (!text.empty() && text.back() == u'\n' && buffer.size() == text.size() - 1) buffer.push_back(0);
    if (buffer.size() != text.size()) return false;
    return RestoreSnapshot(text, buffer);
}

std::optional<std::string> MessageFormatting::Render(const std::string& text, const std::optional<Bytes>& styles,
                                                     const std::optional<SignatureBlock>& signature,
                                                     bool withSnapshot, const std::optional<PhotoTable>& photos) {
    const bool anyPhoto = photos && !photos->empty();
    const bool anyStyle = styles && std::any_of(styles->begin(), styles->end(), [](std::uint8_t b) { return b != 0; });
    if (!anyPhoto && !anyStyle) return signature ? SignatureBlock::Render(*signature, text) : std::nullopt;

    const std::u16string units = ToUtf16(text);
    Bytes bytes = styles && !styles->empty() ? *styles : Bytes(units.size(), 0);
    if (bytes.size() != units.size()) throw ArgumentException("styles");

    std::string out = "<div style=\"white-space:pre-wrap\">";
    std::size_t signatureAt = std::u16string::npos, signatureLength = 0;
    if (signature && signature->Html) {
        const std::u16string plain = ToUtf16(signature->Plain);
        if (!plain.empty()) {
            signatureAt = units.find(plain);
            signatureLength = plain.size();
        }
    }
    auto isPhoto = [&](std::size_t i) { return anyPhoto && photos->contains(units[i]); };
    for (std::size_t i = 0; i < units.size();) {
        if (isPhoto(i)) {
            const auto& [id, width] = photos->at(units[i]);
            out += "<img src=\"cid:" + id + "\" width=\"" + std::to_string(width) +
                   "\" style=\"max-width:100%;height:auto\" alt=\"Photo\">";
            ++i;
            continue;
        }
        if (i == signatureAt) {
            out += "<br><br><div class=\"tarnwick-signature\">" + *signature->Html + "</div>";
            i += signatureLength;
            continue;
        }
        const std::uint8_t b = bytes[i];
        std::size_t j = i + 1;
        while (j < units.size() && j != signatureAt && !isPhoto(j) && bytes[j] == b) ++j;
        if (b != 0) out += "<span style=\"" + SpanStyle(b) + "\">";
        out += SignatureBlock::Escape(ToUtf8(std::u16string_view(units).substr(i, j - i)));
        if (b != 0) out += "</span>";
        i = j;
    }
    if (withSnapshot) {
        out += SnapshotOpening;
        out += Base64Encode(bytes) + "-->";
    }
    out += "</div>";
    return out;
}

}  // namespace tarnwick
