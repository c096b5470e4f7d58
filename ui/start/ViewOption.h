#pragma once
// The page number of "--view N": the next argument, a whole number that names a page of the router
// (0 to 34). Checked before the window opens, so a wrong number is a clear error and a non-zero exit
// instead of a window that shows something else.
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// None without "--view"; FormatException when the number is missing or malformed;
// ArgumentOutOfRangeException "view" when it is no page.
std::optional<int> ViewPage(const std::vector<std::string>& args);
// The one line the program writes for a wrong "--view": "view_error=" and what was wrong.
std::optional<std::string> ViewError(const std::vector<std::string>& args);

}  // namespace tarnwick
