#pragma once
// SVG from mail made into a plain picture. The bytes are read as strict XML (expat) and the picture is
// rebuilt from a small set of drawing elements and presentation attributes; everything that could run
// code, load a resource, link elsewhere or style beyond simple paint is left behind.
//
// A document type declaration refuses the whole image before anything of it is read: no entity is ever
// defined, so none is expanded, and nothing external is fetched. The result is a
// "data:image/svg+xml;base64," URL, the same text for the same input, or none for anything that is not
// a usable static drawing (bad XML, no SVG root, deeper than 48 levels, more than 5,000 copied
// elements, nothing drawn). Stateless; safe on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

class StaticSvg {
public:
    static constexpr std::size_t kMaxBytes = 1'000'000;
    static constexpr int kMaxDepth = 48;       // copied levels below the root
    static constexpr int kMaxElements = 5'000;  // copied elements, the root included

    static std::optional<std::string> Encode(std::span<const std::uint8_t> bytes);
    static std::optional<std::string> Encode(std::string_view text) {
        return Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
};

}  // namespace tarnwick
