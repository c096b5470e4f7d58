#include "store/SignatureBlock.h"

#include "text/LineEnds.h"
#include "text/Utf16.h"

namespace tarnwick {

std::string SignatureBlock::Escape(std::string_view text) {
    const std::u16string units = ToUtf16(ToValidUtf8(NormaliseLineEnds(text)));
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        switch (c) {
            case u'&': out += "&amp;"; continue;
            case u'<': out += "&lt;"; continue;
            case u'>': out += "&gt;"; continue;
            case u'"': out += "&quot;"; continue;
            case u'\'': out += "&#39;"; continue;
            case u'\n': out += "<br>"; continue;
            default: break;
        }
        if (c >= 0xA0 && c <= 0xFF) {
            out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                   units[i + 1] <= 0xDFFF) {
            const char32_t code = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            out += "&#" + std::to_string(static_cast<unsigned long>(code)) + ";";
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += "&#65533;";
        } else {
            out += ToUtf8(std::u16string_view(&units[i], 1));
        }
    }
    return out;
}

std::optional<std::string> SignatureBlock::Render(const SignatureBlock& block, std::string_view body) {
    if (!block.Html) return std::nullopt;
    const std::string text = NormaliseLineEnds(body);
    const auto at = text.find(block.Plain);
    if (at == std::string::npos) return std::nullopt;
    return "<div>" + Escape(std::string_view(text).substr(0, at)) + "<br><br><div class=\"tarnwick-signature\">" +
           *block.Html + "</div>" + Escape(std::string_view(text).substr(at + block.Plain.size())) + "</div>";
}

}  // namespace tarnwick
