#pragma once
// Golden files of the contact tests: an input and its expected output side by side in fixtures/.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::testing {

inline std::string Fixture(const std::string& name) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tarnwick::testing
