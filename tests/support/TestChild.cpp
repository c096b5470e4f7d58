#include "support/TestChild.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/KeyringPeer.h"

namespace tarnwick::testing {
namespace {

constexpr const char* kRole = "TARNWICK_TEST_CHILD_ROLE";
const std::string kValuePrefix = "TARNWICK_TEST_CHILD_";

}  // namespace

std::unique_ptr<Subprocess> StartTestChild(const std::string& test, const std::string& role,
                                           const std::map<std::string, std::string>& values) {
    std::map<std::string, std::string> env{{kRole, role}, {kKeyringShared, "1"}};
    for (const auto& [name, value] : values) env[kValuePrefix + name] = value;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Its output joins the test's own (nothing reads a pipe of it that could fill up).
    return std::make_unique<Subprocess>(std::vector<std::string>{self, "--gtest_filter=" + test}, env, false);
}

std::optional<std::string> ChildRole() {
    const char* role = std::getenv(kRole);
    if (role == nullptr) return std::nullopt;
    return std::string(role);
}

std::string ChildValue(const std::string& name) {
    const char* value = std::getenv((kValuePrefix + name).c_str());
    if (value == nullptr) throw std::runtime_error("no value " + name + " for this child");
    return value;
}

}  // namespace tarnwick::testing
