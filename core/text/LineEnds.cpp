#include "text/LineEnds.h"

namespace tarnwick {

std::string NormaliseLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += '\n';
        } else if (c == '\f') {
            out += '\n';
        } else if (text.substr(i, 2) == "\xC2\x85") {
            out += '\n';
            i += 1;
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            out += '\n';
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tarnwick
