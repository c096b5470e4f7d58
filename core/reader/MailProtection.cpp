#include "reader/MailProtection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "reader/WebAddress.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Any Unicode white space counts for the link text rule, not only ASCII.
bool HasWhiteSpace(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 && IsSpace(char(c))) return true;
        if (c == 0xC2 && i + 1 < text.size() && (text[i + 1] == '\x85' || text[i + 1] == '\xA0')) return true;
        if (c == 0xE1 && text.substr(i, 3) == "\xE1\x9A\x80") return true;
        if (c == 0xE2 && i + 2 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
            if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return true;
            if (b1 == 0x81 && b2 == 0x9F) return true;
        }
        if (c == 0xE3 && text.substr(i, 3) == "\xE3\x80\x80") return true;
    }
    return false;
}

std::optional<WebAddress> Web(std::string_view text) {
    std::optional<WebAddress> address = WebAddress::Parse(text);
    if (!address || !address->Web() || address->Host.empty()) return std::nullopt;
    return address;
}

std::string Host(const WebAddress& address) {
    std::string_view host = address.Host;
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (StartsWithAsciiIgnoreCase(host, "www.")) host.remove_prefix(4);
    return std::string(host);
}

// A CSS or attribute length in pixels: digits with one optional point, an optional "px"; anything
// else (percentages, auto, signs, exponents) is no limit.
double Pixels(const std::string* value) {
    if (value == nullptr) return kNoLimit;
    std::string_view text = Trim(*value);
    if (text.empty()) return kNoLimit;
    if (EndsWithAsciiIgnoreCase(text, "px")) text = Trim(text.substr(0, text.size() - 2));
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return kNoLimit;
    }
    if (!digit) return kNoLimit;
    double number = kNoLimit;  // from_chars: no locale, and out of range leaves the default
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

double Pixels(std::string_view value) {
    const std::string text(value);
    return Pixels(&text);
}

}  // namespace

MailRisk MailProtection::Inspect(const HtmlNode& element) {
    if (element.LocalName() == "input") {
        const std::string* type = element.Attribute("type");
        return type != nullptr && EqualsAsciiIgnoreCase(Trim(*type), "password") ? MailRisk::Password : MailRisk::None;
    }
    if (element.LocalName() != "a") return MailRisk::None;
    const std::string* rawHref = element.Attribute("href");
    if (rawHref == nullptr) return MailRisk::None;
    std::string href(Trim(*rawHref));
    if (href.size() >= 2 && href.starts_with("//")) href = "https:" + href;
    const std::optional<WebAddress> target = Web(href);
    if (!target) return MailRisk::None;
    if (!target->UserInfo.empty()) return MailRisk::MisleadingLink;
    std::string text(Trim(element.TextContent()));
    if (text.size() >= 4 && StartsWithAsciiIgnoreCase(text, "www.")) text = "https://" + text;
    if (HasWhiteSpace(text)) return MailRisk::None;
    const std::optional<WebAddress> shown = Web(text);
    if (!shown) return MailRisk::None;
    return EqualsIgnoreCase(Host(*target), Host(*shown)) ? MailRisk::None : MailRisk::MisleadingLink;
}

bool MailProtection::Hidden(const HtmlNode& element) {
    double width = Pixels(element.Attribute("width"));
    double height = Pixels(element.Attribute("height"));
    if (element.HasAttribute("hidden")) return true;
    if (const std::string* style = element.Attribute("style")) {
        std::string_view rest = *style;
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            const std::string_view piece = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const std::size_t colon = piece.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string property = LowerInvariant(Trim(piece.substr(0, colon)));
            std::string_view rawValue = piece.substr(colon + 1);
            rawValue = rawValue.substr(0, rawValue.find('!'));
            const std::string value = LowerInvariant(Trim(rawValue));
            if (property == "width" || property == "max-width") width = std::min(width, Pixels(value));
            else if (property == "height" || property == "max-height") height = std::min(height, Pixels(value));
            else if ((property == "display" && value == "none") || (property == "visibility" && value == "hidden") ||
                     (property == "opacity" && (value == "0" || value == "0.0" || value == "0%")))
                return true;
        }
    }
    return width == 0 || height == 0 || (width <= 2 && height <= 2);
}

bool MailProtection::TrackingPath(std::string_view address) {
    static constexpr std::array<std::string_view, 12> kTrackingFiles = {
        "pixel",     "1x1.gif",   "open.php",  "open.gif",   "open.png",     "pixel.php",
        "pixel.gif", "pixel.png", "track.gif", "beacon.gif", "tracking.gif", "tracking.png"};
    const std::optional<WebAddress> parsed = WebAddress::Parse(address);
    if (!parsed || !parsed->Web()) return false;
    std::string decoded = PercentDecode(parsed->Path);
    std::string_view path = decoded;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::string lower = LowerInvariant(path);
    if (lower.size() > 7 && lower.ends_with("/wf/open")) return true;
    if (lower.find("/track/open/") != std::string::npos) return true;
    const std::size_t slash = lower.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    return std::find(kTrackingFiles.begin(), kTrackingFiles.end(), last) != kTrackingFiles.end();
}

bool MailProtection::OnDemand(MailProtectionLevel level, int folderSlot, MailRisk risk) {
    return folderSlot == kTrashSlot || folderSlot == kJunkSlot || level == MailProtectionLevel::Strict ||
           (level != MailProtectionLevel::Basic && risk != MailRisk::None);
}

MailProtectionLevel MailProtection::Level(std::optional<std::int64_t> stored) {
    if (stored == 0) return MailProtectionLevel::Basic;
    if (stored == 2) return MailProtectionLevel::Strict;
    return MailProtectionLevel::Standard;
}

}  // namespace tarnwick
