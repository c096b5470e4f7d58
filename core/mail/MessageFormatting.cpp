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

}  // namespace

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
    if (withSnapshot) out += SnapshotOpening + Base64Encode(bytes) + "-->";
    out += "</div>";
    return out;
}

}  // namespace tarnwick
