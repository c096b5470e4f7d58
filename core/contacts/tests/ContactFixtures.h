#pragma once
// Golden files of the contact tests: an input and its expected output side by side in fixtures/.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tarnwick::testing {

inline std::string Fixture(const std::string& name) {
    // The source folder comes from the test's environment: __FILE__ can be relative under a compiler cache.
    const auto path = std::filesystem::path(std::getenv("TARNWICK_SOURCE_DIR")) / "core/contacts/tests/fixtures" / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tarnwick::testing
