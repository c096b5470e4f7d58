#include "store/SignatureSettings.h"

#include <algorithm>
#include <cctype>

#include "reader/MailHtml.h"
#include "text/HtmlText.h"
#include "text/LineEnds.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

bool HoldsImage(std::string_view html) {
    constexpr std::string_view kTag = "<img ";
    const auto it = std::search(html.begin(), html.end(), kTag.begin(), kTag.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return it != html.end();
}

}  // namespace

std::optional<SignatureBlock> SignatureSettings::ForMessage(const SignatureSettings& settings, bool isReply) {
    if (!(isReply ? settings.Replies : settings.NewMessages)) return std::nullopt;
    std::optional<std::string> html;
    if (settings.UseHtml) html = MailHtml::SignatureFragment(settings.Html);
    std::string text = html ? TrimWhiteSpace(HtmlToText(*html)) : settings.Text;
    if (IsWhiteSpace(text) && html && HoldsImage(*html)) text = "[Image]";
    if (IsWhiteSpace(text)) return std::nullopt;
    return SignatureBlock{"\n\n" + NormaliseLineEnds(text), std::move(html)};
}

}  // namespace tarnwick
