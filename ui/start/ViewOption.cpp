#include "start/ViewOption.h"

#include <algorithm>
#include <charconv>

#include "base/Errors.h"
#include "shell/PageRouter.h"

namespace tarnwick {

std::optional<int> ViewPage(const std::vector<std::string>& args) {
    const auto at = std::find(args.begin(), args.end(), "--view");
    if (at == args.end()) return std::nullopt;
    if (at + 1 == args.end()) throw FormatException("view");
    const std::string& text = *(at + 1);
    int page = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) throw FormatException("view");
    if (!PageRouter::Exists(page)) throw ArgumentOutOfRangeException("view");
    return page;
}

std::optional<std::string> ViewError(const std::vector<std::string>& args) {
    const auto at = std::find(args.begin(), args.end(), "--view");
    const std::string given = at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
    try {
        ViewPage(args);
        return std::nullopt;
    } catch (const FormatException&) {
        return "view_error=--view needs a page number from 0 to 34, got \"" + given + "\"";
    } catch (const ArgumentOutOfRangeException&) {
        return "view_error=no page " + given + " (pages: 0-4, 11-29, 31-34)";
    }
}

}  // namespace tarnwick
