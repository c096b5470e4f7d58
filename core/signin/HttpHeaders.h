#pragma once
// The headers of an HTTP answer as our clients keep them: names in lower case, in the order received.
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

}  // namespace tarnwick
