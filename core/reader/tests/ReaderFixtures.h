#pragma once
// Fixture files of the reader's tests, and the text inside a Base64 data URL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/Encoding.h"

namespace tarnwick::testing {

inline std::string ReaderFixture(const std::string& relative) {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    std::ifstream in(std::filesystem::path(root ? root : ".") / "core/reader/tests" / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << relative;
    return text.str();
}

// The decoded content of "data:<type>;base64,<text>".
inline std::string DataUrlText(const std::string& url) {
    const std::size_t comma = url.find(";base64,");
    if (comma == std::string::npos) return {};
    const Bytes bytes = Base64Decode(url.substr(comma + 8));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tarnwick::testing
