#pragma once
// The HTML body of a received message made into a self-contained page that loads nothing by itself and
// runs no script: a fixed set of elements and attributes stays, every image reference becomes an inline
// data URL, a numbered placeholder for a remote image or a transparent 1x1 GIF, dark-mode style rules
// are switched off, inline SVG becomes a static picture, and the risk signs of MailProtection are
// collected on the way. Render later fills the placeholders with the remote images the reader chose to
// download.
//
// Outside CSS is never trusted to keep to the shapes the rewrite looks for. Before the url() references
// are rewritten, CSS escapes that spell letters are undone (so "u\72l(" is seen as "url("), "@import"
// rules and image-set() calls with a string form go, and what is left of an unclosed "url(" is made
// inert. Every rewritten reference is quoted, and a raster data URL enters CSS only when its Base64 text
// is plain Base64, so no value can leave its quotes.
//
// Everything is set by the constructor; the object is only read afterwards, also from several threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/FlowMail.h"
#include "reader/MailDocument.h"
#include "reader/MailProtection.h"
#include "reader/TableMail.h"

namespace tarnwick {

class HtmlNode;

class MailHtml {
public:
    static constexpr std::size_t kMaxElements = 50'000;
    static constexpr std::size_t kMaxRemote = 100;
    static constexpr std::size_t kMaxAddress = 8'192;
    static constexpr std::int64_t kMaxInline = 16'000'000;       // inline image characters per message
    static constexpr std::size_t kMaxSvgDataUrl = 1'400'000;
    static constexpr std::size_t kMaxInlineSvg = 1'000'000;
    static constexpr std::size_t kRenderBudget = 24'000'000;     // downloaded image characters per render
    // Native forms are looked for only in documents this small.
    static constexpr std::size_t kMaxFlowSource = 65'536;
    static constexpr std::size_t kMaxTableSource = 512'000;
    static constexpr std::size_t kMaxTableElements = 512;
    static constexpr std::int64_t kMaxTableInline = 2'000'000;
    static constexpr std::string_view kTransparentGif =
        "data:image/gif;base64,R0lGODlhAQABAAD/ACwAAAAAAQABAAACADs=";

    // Prepares document.Html (none counts as empty) with document.Images. InvalidDataException
    // "Document trop complexe." above kMaxElements elements. native: the native flow and table forms
    // may be extracted (only from a small document with nothing risky or blocked).
    MailHtml(const MailDocument& document, bool native);

    // Every placeholder resolved: the image of its number, or the transparent GIF when there is none or
    // the budget is spent (in text order).
    std::string Render(const std::unordered_map<std::int32_t, std::string>* images = nullptr) const;

    // The cleaned inner HTML of a signature's body: allowed elements (no style element) and attributes,
    // links to https, http, mailto and tel, images from https, styles without url().
    static std::string SignatureFragment(std::string_view markup);

    // png, jpeg, gif, webp, avif and bmp, letter case ignored; none is false.
    static bool Raster(std::optional<std::string_view> type);
    // A raster type, or exactly "image/svg+xml" (drawn only after it is made static).
    static bool SupportedImage(std::optional<std::string_view> type);

    // "tk-" + 32 random hex digits + "-"; a placeholder is Marker + number + "!".
    const std::string& Marker() const noexcept { return marker_; }
    const std::string& Html() const noexcept { return html_; }
    // Remote image addresses (https, port 443), index = placeholder number.
    const std::vector<std::string>& Remote() const noexcept { return remote_; }
    MailRisk Risk() const noexcept { return risk_; }
    // Remote references dropped because their element was hidden or their path is a tracker.
    std::int32_t Blocked() const noexcept { return blocked_; }
    std::int64_t InlineSize() const noexcept { return inlineSize_; }
    // The native forms of the document, when it has one (the flow form first).
    const std::shared_ptr<const FlowMail>& Flow() const noexcept { return flow_; }
    const std::shared_ptr<const TableMail>& Table() const noexcept { return table_; }

private:
    enum class Context { Attribute, Css };

    std::string Image(std::string_view value, bool hidden, Context context);
    std::string Inline(std::string_view value, Context context);
    std::string Css(std::string_view text, bool hidden);
    static std::string LightMedia(std::string_view text);
    std::string Svg(std::string_view bytes);
    void Rewrite(HtmlNode& element, class HtmlDocument& document);

    std::string marker_;
    // Keys folded to upper case: compared ignoring case, the later of two equal keys wins.
    std::unordered_map<std::string, std::string> images_;
    std::unordered_map<std::string, std::string> placeholders_;
    std::vector<std::string> remote_;
    std::string html_;
    std::int64_t inlineSize_ = 0;
    MailRisk risk_ = MailRisk::None;
    std::int32_t blocked_ = 0;
    std::shared_ptr<const FlowMail> flow_;
    std::shared_ptr<const TableMail> table_;
};

}  // namespace tarnwick
