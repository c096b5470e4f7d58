#pragma once
// Helpers shared by the cloud tests: fixtures, sample settings, the Python readers.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/Files.h"
#include "cloud/CloudSettings.h"
#include "support/Subprocess.h"

namespace tarnwick::cloud_test {

// Sets (or clears, with nullptr) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The failure of type E that f throws (the test fails when it throws none).
template <class E>
E Thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("expected failure not thrown");
}

inline std::filesystem::path SourceDir() { return std::getenv("TARNWICK_SOURCE_DIR"); }
inline std::filesystem::path Fixture(const std::string& name) {
    return SourceDir() / "core/cloud/tests/fixtures" / name;
}
inline std::filesystem::path Tool(const std::string& name) { return SourceDir() / "core/cloud/tests/tools" / name; }

// The golden file without the line break editors add at its end.
inline std::string Golden(const std::string& name) {
    std::string text = ReadAllText(Fixture(name));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Runs a Python tool with the system interpreter (the one with python3-cryptography and -brotli).
inline std::string RunPython(const std::string& tool, std::vector<std::string> args, int* exitCode = nullptr) {
    std::vector<std::string> argv{"/usr/bin/python3", Tool(tool).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const int rc = testing::Subprocess::Run(argv, &output);
    if (exitCode) *exitCode = rc;
    return output;
}

// A value touching every member: one account with signature and secrets, appearance, records.
inline CloudSettings SampleSettings() {
    CloudAccount account;
    account.Id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    account.Address = "Élise+news@example.test";
    account.Label = "Élise <travail>";
    account.Color = "#3366FF";
    account.Pop = false;
    account.Incoming = {"imap.example.test", 993, false, "elise"};
    account.Outgoing = {"smtp.example.test", 587, true, "elise"};
    account.Signature = CloudSignature{"-- \nÉlise", "<p>Élise &amp; co</p>", true, true, false};
    account.IncomingSecret = "s3cr\"t";
    CloudSettings s;
    s.Schema = 2;
    s.Accounts = std::vector<CloudAccount>{account};
    s.Appearance = CloudAppearance{true, false, true, 2};
    s.Publisher = "device-A";
    s.Records = TextMap{{R"(["pausedAccounts","1"])", R"({"Active":true})"},
                        {R"(["folder","élise+news@example.test","Clé/Été 😀"])", "1"}};
    s.RemovedKeys = TextList{};
    return s;
}

}  // namespace tarnwick::cloud_test
