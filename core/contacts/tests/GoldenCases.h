#pragma once
// Golden cases of the contact and calendar tests: NAME.<ext> beside NAME.txt in one folder of the
// source tree, the input written by another program and what reading it must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct GoldenCase {
    std::string name;  // the input's file name
    std::string input;
    std::string expected;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every case of the folder (relative to the source tree), in name order. An input without its .txt
// fails the test, and so does a folder without cases.
inline std::vector<GoldenCase> GoldenCases(const std::string& folder, const std::string& extension) {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    const auto dir = std::filesystem::path(root ? root : ".") / folder;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == extension) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) ADD_FAILURE() << "no " << extension << " cases in " << dir;
    std::vector<GoldenCase> cases;
    for (const auto& input : inputs) {
        auto expected = input;
        expected.replace_extension(".txt");
        if (!std::filesystem::exists(expected)) {
            ADD_FAILURE() << input.filename() << " has no " << expected.filename();
            continue;
        }
        cases.push_back({input.filename().string(), ReadWhole(input), ReadWhole(expected)});
    }
    return cases;
}

}  // namespace tarnwick::testing
