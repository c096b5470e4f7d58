/*
 * Rewrites the HTML body of a message into a page that carries its pictures inside it. The
 * constructor parses the tree, records risks and hidden elements while it is untouched, rewrites
 * the elements one by one, tries the native forms and serializes the result. Rewrite decides what
 * becomes of an element and sends style text and image references through Css and Image, which
 * share the inline total and the list of remote addresses. Render later replaces the numbered
 * placeholders. SignatureFragment stands apart: it uses the same lists of allowed names, but only
 * removes things and keeps no state.
 */
#include "reader/MailHtml.h"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <string>
#include <unordered_set>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "html/HtmlSelector.h"
#include "html/HtmlTree.h"
#include "reader/MailCss.h"
#include "reader/StaticSvg.h"
#include "reader/WebAddress.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// This goes in as the first child of head, so rules of equal weight in the message come later and
// win, except against the !important one. The selector on the GIF must spell kTransparentGif
// exactly: it collapses blanked images that have no height attribute, so they leave no gap.
constexpr std::string_view kBaseStyle =
    "html{color-scheme:only light!important;background:white;color:#141826}"
    "body{margin:10px;font:14px/1.45 Arial,sans-serif;overflow-wrap:break-word}"
    "img[src='data:image/gif;base64,R0lGODlhAQABAAD/ACwAAAAAAQABAAACADs=']:not([height]){height:0}"
    "img{max-width:100%;object-fit:contain}table{max-width:100%}pre{white-space:pre-wrap}"
    "a{color:#2563EB;text-decoration:underline}";
constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr std::uint32_t kHidden = 1;

// The fixed word sets, made once and only read afterwards.
std::unordered_set<std::string_view> Words(std::string_view text) {
    // The set holds views into text, so text must outlive it, as the string literals passed here
    // do. Repeated words are dropped by the set, and end > at skips the empty word between two
    // spaces.
    std::unordered_set<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.insert(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// An HTML element that is neither here nor in UnwrappedElements is removed by Rewrite together
// with its content, as happens to script, iframe, link and meta.
const std::unordered_set<std::string_view>& AllowedElements() {
    static const auto words = Words(
        "html head body style p div span center font b strong i em del s strike sub sup small big u h1 h2 h3 h4 "
        "h5 h6 blockquote address hr br wbr pre code kbd samp q tt abbr time mark a img table caption tr td th "
        "tbody thead tfoot col colgroup ul ol li dl dt dd header footer main section article aside nav figure "
        "figcaption bdi bdo ins mark s samp kbd var ruby rt rp big acronym dfn time cite q details summary menu");
    return words;
}

// src, background and media are absent because Rewrite handles them before it asks this list.
// Other absent names, such as srcset, href and the event handlers, are stripped there;
// SignatureFragment has its own tests for href and src.
const std::unordered_set<std::string_view>& AllowedAttributes() {
    static const auto words = Words(
        "id class style dir lang align valign width height bgcolor color text link vlink face size border "
        "cellpadding cellspacing colspan rowspan nowrap scope start type role alt title hspace vspace");
    return words;
}

const std::unordered_set<std::string_view>& UnwrappedElements() {
    static const auto words = Words("o:p form label button picture fieldset v:textbox v:roundrect");
    return words;
}

RE2::Options PatternOptions() {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    return options;
}

// Group 1 is a double-quoted address, group 2 a single-quoted one, group 3 a bare one. The bare
// form keeps trailing spaces: "url( a.png )" yields "a.png ", which Image trims.
const RE2& UrlPattern() {
    static const RE2 pattern(R"re(url\(\s*(?:"([^"]+)"|'([^']+)'|([^'")]+))\s*\))re", PatternOptions());
    return pattern;
}

const RE2& ColorSchemePattern() {
    static const RE2 pattern(R"re(\(\s*prefers-color-scheme\s*:\s*(dark|light)\s*\))re", PatternOptions());
    return pattern;
}

const RE2& FontFacePattern() {
    static const RE2 pattern(R"re(@font-face\s*\{[^{}]*\})re", PatternOptions());
    return pattern;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool IsBlank(const std::string* text) { return text == nullptr || Trim(*text).empty(); }

// Replaces every match of pattern (with up to three groups) by what replace makes of the groups; the
// text between matches goes through between.
template <typename Replace, typename Between>
std::string ReplaceAll(std::string_view text, const RE2& pattern, Replace replace, Between between) {
    std::string out;
    out.reserve(text.size());
    std::array<re2::StringPiece, 4> pieces;
    std::array<std::string_view, 4> groups;
    // Piece 0 is the whole match, so a pattern with three groups needs four pieces. Pieces beyond
    // count stay null, which lets replace index all four whatever the pattern has.
    const int count = std::min(pattern.NumberOfCapturingGroups() + 1, 4);
    const re2::StringPiece whole(text.data(), text.size());
    std::size_t at = 0;
    while (at <= text.size() && pattern.Match(whole, at, text.size(), RE2::UNANCHORED, pieces.data(), count)) {
        // A group that took no part in the match has null data. That is preserved here, because
        // Css uses it to tell which form of url() was matched.
        for (std::size_t i = 0; i < groups.size(); ++i)
            groups[i] = pieces[i].data() != nullptr ? std::string_view(pieces[i].data(), pieces[i].size()) : std::string_view();
        const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
        out += between(text.substr(at, start - at));
        out += replace(groups);
        at = start + groups[0].size();
        if (groups[0].empty()) {  // never loops on an empty match
            if (at < text.size()) out += between(text.substr(at, 1));
            ++at;
        }
    }
    if (at < text.size()) out += between(text.substr(at));
    return out;
}

std::string Unchanged(std::string_view text) { return std::string(text); }

// Plain Base64: the standard alphabet with at most two "=" at the end, nothing else.
bool PlainBase64(std::string_view text) {
    // Only the characters are judged, not whether the text decodes: "QUI=" passes, "QU=I" fails on
    // the letter after the padding, and a length that is no multiple of four is accepted.
    std::size_t padding = 0;
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') ++padding;
        else if (!alphabet || padding > 0) return false;
    }
    return padding <= 2;
}

// Used both to fill images_ and to look a key up in Image; the two must fold alike, or references
// would miss their pictures.
std::string Fold(std::string_view key) { return UpperInvariant(key); }

}  // namespace

bool MailHtml::Raster(std::optional<std::string_view> type) {
    static constexpr std::array<std::string_view, 6> kRaster = {"image/png",  "image/jpeg", "image/gif",
                                                                "image/webp", "image/avif", "image/bmp"};
    if (!type) return false;
    const std::string lower = LowerInvariant(*type);
    for (std::string_view raster : kRaster)
        if (lower == raster) return true;
    return false;
}

bool MailHtml::SupportedImage(std::optional<std::string_view> type) {
    return Raster(type) || (type && *type == "image/svg+xml");
}

// The marker is random so that text in the message is not mistaken for a placeholder when Render
// searches the page.
MailHtml::MailHtml(const MailDocument& document, bool native) : marker_("tk-" + NewGuidHex() + "-") {
    for (const auto& [key, value] : *document.Images) images_[Fold(key)] = value;
    HtmlDocument tree = HtmlDocument::Parse(document.Html.value_or(std::string()));
    // The list is fixed before the tree changes. The img that Rewrite creates for an svg is
    // therefore not visited, while descendants of removed elements still are, so removed nodes
    // must stay valid until the rewrite loop ends.
    const std::vector<HtmlNode*> snapshot = tree.Elements();
    if (snapshot.size() > kMaxElements) throw InvalidDataException("Document trop complexe.");

    // Inspection, on the untouched tree: risks, and what is hidden (an element inside a hidden one is).
    for (HtmlNode* element : snapshot) {
        risk_ |= MailProtection::Inspect(*element);
        // Hiding is inherited through the parent's mark, which works only because a parent comes
        // before its children in the snapshot. A span in a hidden div is marked without a test of
        // its own.
        const HtmlNode* parent = element->ParentElement();
        const bool hidden = parent != nullptr ? (parent->Mark & kHidden) != 0 || MailProtection::Hidden(*element)
                                              : MailProtection::Hidden(*element);
        if (hidden) element->Mark |= kHidden;
    }

    // A picture whose image has no source takes the first srcset of its sources.
    static const HtmlSelector pictures("picture"), images("img"), sources("source[srcset]");
    for (HtmlNode* picture : pictures.All(*tree.DocumentNode())) {
        HtmlNode* image = images.First(*picture);
        if (image == nullptr || !IsBlank(image->Attribute("src"))) continue;
        // This has to happen before Rewrite, which removes source elements and unwraps picture.
        // Rewrite then takes the src of the image from the copied srcset.
        if (const HtmlNode* source = sources.First(*picture)) image->SetAttribute("srcset", *source->Attribute("srcset"));
    }

    for (HtmlNode* element : snapshot) Rewrite(*element, tree);

    // The native readers see the rewritten tree before the base style goes in; a risky message, or one
    // with a blocked image, always goes to the web view.
    if (native && risk_ == MailRisk::None && blocked_ == 0) {
        const std::size_t source = document.Html ? document.Html->size() : 0;
        if (source <= kMaxFlowSource && remote_.empty())
            if (std::optional<FlowMail> flow = FlowMail::Read(tree.Root(), tree.Head(), tree.Body()))
                flow_ = std::make_shared<const FlowMail>(std::move(*flow));
        // Unlike the flow form, the table form may contain remote images, so it is given the
        // marker and the number of placeholders. It is tried only when no flow form was found.
        if (!flow_ && source <= kMaxTableSource && snapshot.size() <= kMaxTableElements && inlineSize_ <= kMaxTableInline)
            if (std::optional<TableMail> table = TableMail::Read(tree.Root(), tree.Head(), tree.Body(), marker_,
                                                                 static_cast<std::int32_t>(remote_.size())))
                table_ = std::make_shared<const TableMail>(std::move(*table));
    }

    if (HtmlNode* head = tree.Head()) {
        // Created after the rewrite loop, so this style is serialized as written and does not pass
        // through Css.
        HtmlNode* style = tree.CreateElement("style");
        style->SetTextContent(std::string(kBaseStyle));
        HtmlDocument::Prepend(head, style);
    }
    const HtmlNode* root = tree.Root();
    html_ = "<!doctype html>" + (root != nullptr ? root->OuterHtml() : std::string());
}

// An element has one of four fates: an outermost svg is replaced by an img, an allowed HTML
// element stays with cleaned attributes, an unwrapped one leaves its children behind, and the rest
// are removed. The svg branch does not return: control falls to the removal at the end, so an svg
// that is too large or cannot be encoded disappears without a replacement.
void MailHtml::Rewrite(HtmlNode& element, HtmlDocument& tree) {
    const bool hidden = (element.Mark & kHidden) != 0;
    const HtmlNode* parent = element.ParentElement();
    if (element.LocalName() == "svg" && element.Namespace() == HtmlNamespace::Svg && parent != nullptr &&
        parent->Namespace() == HtmlNamespace::Html) {
        std::string text = element.OuterHtml();
        // Inline SVG in HTML may omit the namespace, but a standalone SVG image needs it. Position
        // 4 is just behind "<svg".
        if (!element.HasAttribute("xmlns")) text.insert(4, " xmlns=\"" + std::string(kSvgNamespace) + "\"");
        // The total is compared before the picture is encoded, so a single picture may take
        // inlineSize_ past kMaxInline; after that no further one is accepted.
        if (text.size() <= kMaxInlineSvg && inlineSize_ < kMaxInline) {
            if (std::optional<std::string> url = StaticSvg::Encode(text)) {
                inlineSize_ += static_cast<std::int64_t>(url->size());
                HtmlNode* image = tree.CreateElement("img");
                image->SetAttribute("src", std::move(*url));
                for (std::string_view name : {"width", "height", "class", "id"})
                    if (const std::string* value = element.Attribute(name)) image->SetAttribute(name, *value);
                // The new img is not in the snapshot and gets no turn of its own, so its style has
                // to be cleaned here.
                if (const std::string* style = element.Attribute("style")) image->SetAttribute("style", Css(*style, hidden));
                HtmlDocument::InsertBefore(element.Parent(), image, &element);
            }
        }
    } else if (element.Namespace() == HtmlNamespace::Html && AllowedElements().contains(element.LocalName())) {
        if (element.LocalName() == "img") {
            const std::string* rawSrc = element.Attribute("src");
            const std::optional<std::string> src = rawSrc ? std::optional(std::string(Trim(*rawSrc))) : std::nullopt;
            const std::string* lazy = element.Attribute("data-src");
            if (lazy == nullptr) lazy = element.Attribute("data-original");
            const bool filler = src && src->size() >= 14 && StartsWithAsciiIgnoreCase(*src, "data:image/gif");
            if (!IsBlank(lazy) && (!src || src->empty() || filler)) {
                element.SetAttribute("src", *lazy);
            } else if (!src || src->empty()) {
                const std::string* set = element.Attribute("srcset");
                if (set == nullptr) set = element.Attribute("data-srcset");
                if (set != nullptr) {
                    std::string_view first = Trim(*set);
                    first = first.substr(0, first.find_first_of(" \r\n\t"));
                    while (!first.empty() && first.front() == ',') first.remove_prefix(1);
                    while (!first.empty() && first.back() == ',') first.remove_suffix(1);
                    element.SetAttribute("src", std::string(first));
                }
            }
        }
        // Read only after src has been settled, so that an address taken from data-src or srcset
        // also goes through Image below. It is a copy because the loop changes and removes
        // attributes.
        const std::vector<HtmlAttribute> attributes = element.Attributes();
        for (const HtmlAttribute& attribute : attributes) {
            const std::string name = attribute.QualifiedName();
            if (name == "style") element.SetAttribute(name, Css(attribute.Value, hidden));
            else if (name == "media" && element.LocalName() == "style") element.SetAttribute(name, LightMedia(attribute.Value));
            else if ((name == "src" && element.LocalName() == "img") || name == "background")
                element.SetAttribute(name, Image(attribute.Value, hidden, Context::Attribute));
            else if (!AllowedAttributes().contains(name)) element.RemoveAttribute(name);
        }
        if (element.LocalName() == "style") {
            // Font rules go first; otherwise Css would treat their addresses as images and spend
            // placeholder numbers on them. LightMedia comes last because Css has by then undone
            // escapes that could disguise prefers-color-scheme. Hidden is false, as a style sheet
            // applies to the whole page.
            const std::string text = ReplaceAll(element.TextContent(), FontFacePattern(),
                                                [](const auto&) { return std::string(); }, Unchanged);
            element.SetTextContent(LightMedia(Css(text, false)));
        }
        return;
    }
    // Without a parent there is nothing to detach the element from and no place for its children.
    if (element.Parent() == nullptr) return;
    // Each pass moves the first remaining child in front of the element, which keeps their order
    // and ends when none is left. The moved elements are in the snapshot and are rewritten in
    // their own turn.
    if (UnwrappedElements().contains(element.LocalName())) {
        while (HtmlNode* child = element.FirstChild()) HtmlDocument::InsertBefore(element.Parent(), child, &element);
    }
    HtmlDocument::Remove(&element);
}

// Resolves one reference, in an order that matters: pictures of the message first, then data URLs,
// and only then remote addresses. What fits none of these becomes the transparent GIF.
std::string MailHtml::Image(std::string_view value, bool hidden, Context context) {
    std::string v(Trim(value));
    // HTML may percent-encode a Content-ID: "cid:logo%40x" has to become "cid:logo@x" to match the
    // stored key.
    if (v.size() >= 4 && StartsWithAsciiIgnoreCase(v, "cid:")) v = PercentDecode(v);
    // A key can also be a Content-Location that looks like a web address, so this lookup must
    // precede the remote handling, or an enclosed picture would be requested from the network.
    if (const auto known = images_.find(Fold(v)); known != images_.end()) return Inline(known->second, context);
    if (v.size() >= 11 && StartsWithAsciiIgnoreCase(v, "data:image/")) return Inline(v, context);
    if (v.starts_with("//")) v = "https:" + v;
    if (v.size() >= 7 && StartsWithAsciiIgnoreCase(v, "http://")) v = "https://" + v.substr(7);
    const std::optional<WebAddress> address = WebAddress::Parse(v);
    if (!address || address->Scheme != "https" || address->Port() != 443 || !address->UserInfo.empty() ||
        v.size() > kMaxAddress)
        return std::string(kTransparentGif);
    const std::string normalized = address->Normalized();
    // Only addresses that passed the tests above are counted as blocked. One such reference is
    // enough to rule out the native forms.
    if (hidden || MailProtection::TrackingPath(normalized)) {
        ++blocked_;
        return std::string(kTransparentGif);
    }
    if (const auto known = placeholders_.find(v); known != placeholders_.end()) return known->second;
    if (remote_.size() >= kMaxRemote) return std::string(kTransparentGif);
    // The number is the index the address is about to get in remote_, so it must be taken before
    // push_back: the first placeholder ends in "0!".
    std::string placeholder = marker_ + std::to_string(remote_.size()) + "!";
    placeholders_.emplace(v, placeholder);
    remote_.push_back(normalized);
    return placeholder;
}

// Checks a data URL and charges its length to inlineSize_. A picture referenced twice is charged
// twice, because its text then stands in the page twice.
std::string MailHtml::Inline(std::string_view v, Context context) {
    const std::int64_t length = static_cast<std::int64_t>(v.size());
    if (StartsWithAsciiIgnoreCase(v, "data:image/svg+xml,") || StartsWithAsciiIgnoreCase(v, "data:image/svg+xml;charset=utf-8,")) {
        if (v.size() > kMaxSvgDataUrl || inlineSize_ + length > kMaxInline) return std::string(kTransparentGif);
        inlineSize_ += length;
        return Svg(PercentDecode(v.substr(v.find(',') + 1)));
    }
    if (!StartsWithAsciiIgnoreCase(v, "data:")) return std::string(kTransparentGif);
    // Only the first 512 characters are searched, which avoids lowering megabytes of data; a
    // header that does not end within them is refused.
    const std::string lower = AsciiLower(v.substr(0, std::min<std::size_t>(v.size(), 512)));
    const std::size_t marker = lower.find(";base64,");
    if (marker == std::string::npos || marker <= 5 || inlineSize_ + length > kMaxInline) return std::string(kTransparentGif);
    // For "data:image/png;base64,iVBO" marker is 14, so the type is the nine characters from 5,
    // "image/png", and the data starts at 22. Extra parameters stay in the type:
    // "image/png;name=x" is not supported and yields the GIF.
    const std::string type = LowerInvariant(v.substr(5, marker - 5));
    if (!SupportedImage(type)) return std::string(kTransparentGif);
    const std::string_view data = v.substr(marker + 8);
    // In CSS the URL stands between quotes: only plain Base64 cannot end them.
    if (Raster(type) && context == Context::Css && !PlainBase64(data)) return std::string(kTransparentGif);
    inlineSize_ += length;
    if (Raster(type)) return std::string(v);
    if (v.size() > kMaxSvgDataUrl) return std::string(kTransparentGif);
    try {
        const Bytes bytes = Base64Decode(data);
        return Svg(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const FormatException&) {
        return std::string(kTransparentGif);
    }
}

std::string MailHtml::Svg(std::string_view bytes) {
    std::optional<std::string> url = StaticSvg::Encode(bytes);
    return url ? std::move(*url) : std::string(kTransparentGif);
}

std::string MailHtml::Css(std::string_view text, bool hidden) {
    // Letters are unescaped first because the two removals and the url() pattern look for plain
    // spellings.
    const std::string plain =
        mailcss::RemoveStringImageSets(mailcss::RemoveImports(mailcss::UnescapeLetters(text)));
    return ReplaceAll(
        plain, UrlPattern(),
        [&](const std::array<std::string_view, 4>& g) {
            // Null data, not emptiness, marks an unused group. The quotes around the address are
            // dropped here and single ones are put back around the result.
            const std::string_view address = g[1].data() != nullptr ? g[1] : g[2].data() != nullptr ? g[2] : g[3];
            return "url('" + Image(address, hidden, Context::Css) + "')";
        },
        mailcss::InertUrls);
}

std::string MailHtml::LightMedia(std::string_view text) {
    // Only the condition is exchanged, so the rest of the query stays valid: "screen and
    // (prefers-color-scheme: dark)" becomes "screen and (max-width:0px)", which does not match a
    // page with any width, while the light form becomes a condition that is always true.
    return ReplaceAll(
        text, ColorSchemePattern(),
        [](const std::array<std::string_view, 4>& g) {
            return std::string(EqualsAsciiIgnoreCase(g[1], "dark") ? "(max-width:0px)" : "(min-width:0px)");
        },
        Unchanged);
}

// Copies html_ and swaps placeholders on the way, leaving the object unchanged, so it can be
// called again with other images. An image's text is inserted as given, both into attributes and
// between the quotes of url('...'), so callers must supply values that fit both places.
std::string MailHtml::Render(const std::unordered_map<std::int32_t, std::string>* images) const {
    if (remote_.empty()) return html_;
    std::string out;
    out.reserve(html_.size());
    std::size_t budget = kRenderBudget;
    std::size_t at = 0;
    for (std::size_t found = html_.find(marker_); found != std::string::npos; found = html_.find(marker_, at)) {
        std::size_t digits = found + marker_.size();
        std::size_t end = digits;
        while (end < html_.size() && html_[end] >= '0' && html_[end] <= '9') ++end;
        // A marker without digits and a closing "!" is no placeholder. It is copied as text, and
        // the search resumes behind it, so the loop keeps advancing.
        if (end == digits || end >= html_.size() || html_[end] != '!') {
            out.append(html_, at, digits - at);
            at = digits;
            continue;
        }
        out.append(html_, at, found - at);
        std::int32_t number = -1;
        const auto parsed = std::from_chars(html_.data() + digits, html_.data() + end, number);
        const std::string* image = nullptr;
        // A number too large for 32 bits is reported in parsed.ec and ends as the transparent GIF,
        // like a number with no entry in the map.
        if (images != nullptr && parsed.ec == std::errc()) {
            const auto entry = images->find(number);
            if (entry != images->end()) image = &entry->second;
        }
        // An image that does not fit is skipped without closing the budget: after one of
        // 20,000,000 characters, one of 5,000,000 becomes the GIF, but a following one of
        // 3,000,000 still fits. A repeated image is charged each time.
        if (image != nullptr && image->size() <= budget) {
            out += *image;
            budget -= image->size();
        } else {
            out += kTransparentGif;
        }
        at = end + 1;
    }
    out.append(html_, at, std::string::npos);
    return out;
}

std::string MailHtml::SignatureFragment(std::string_view markup) {
    HtmlDocument tree = HtmlDocument::Parse(markup);
    HtmlNode* body = tree.Body();
    if (body == nullptr) return {};
    for (HtmlNode* element : HtmlDocument::Descendants(body)) {
        if (!element->IsElement()) continue;
        if (element->Namespace() != HtmlNamespace::Html || element->LocalName() == "style" ||
            !AllowedElements().contains(element->LocalName())) {
            // The content goes with the element. Unlike in Rewrite, nothing is unwrapped, so text
            // inside a form or label is lost too.
            HtmlDocument::Remove(element);
            continue;
        }
        const std::vector<HtmlAttribute> attributes = element->Attributes();
        for (const HtmlAttribute& attribute : attributes) {
            const std::string name = attribute.QualifiedName();
            bool keep;
            if (name == "href" && element->LocalName() == "a") {
                const std::optional<WebAddress> address = WebAddress::Parse(attribute.Value);
                keep = address && (address->Scheme == "https" || address->Scheme == "http" ||
                                   address->Scheme == "mailto" || address->Scheme == "tel");
            } else if (name == "src" && element->LocalName() == "img") {
                const std::optional<WebAddress> address = WebAddress::Parse(attribute.Value);
                // Kept addresses are left as written, with no placeholder. An http image is
                // dropped here, whereas Image would raise it to https.
                keep = address && address->Scheme == "https";
            } else {
                // A style with url() goes; so does one with an unclosed "url(", which browsers load too.
                keep = AllowedAttributes().contains(name) &&
                       !(name == "style" && ContainsAsciiIgnoreCase(mailcss::UnescapeLetters(attribute.Value), "url("));
            }
            if (!keep) element->RemoveAttribute(name);
        }
    }
    return body->InnerHtml();
}

}  // namespace tarnwick
