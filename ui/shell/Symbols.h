#pragma once
// The program's icons: stroke drawings in a 24-unit box, in the SVG path mini-language.
#include <string_view>
#include <vector>

namespace tarnwick {

class Symbols {
public:
    // The path data of an icon; the name is matched exactly. An unknown name throws ArgumentException
    // whose message is the name.
    static std::string_view Path(std::string_view name);
    static std::vector<std::string_view> Names();
};

}  // namespace tarnwick
