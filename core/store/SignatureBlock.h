#pragma once
// The signature chosen for one message: the plain text put into the body (two line feeds, then the
// signature with line feeds only) and, for an HTML signature, the sanitised fragment shown in its place
// in HTML bodies.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct SignatureBlock {
    std::string Plain;
    std::optional<std::string> Html;

    bool operator==(const SignatureBlock&) const = default;

    // Text as HTML: line ends as <br>, the five markup characters as entities, U+00A0..U+00FF and
    // characters beyond the BMP as decimal references, malformed UTF-8 as U+FFFD.
    static std::string Escape(std::string_view text);
    // The HTML body of an unstyled message that carries an HTML signature: none without Html, or when
    // the body no longer holds the block's plain text.
    static std::optional<std::string> Render(const SignatureBlock& block, std::string_view body);
};

}  // namespace tarnwick
