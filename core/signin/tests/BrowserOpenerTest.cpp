#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/Errors.h"
#include "signin/BrowserOpener.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The system opener hands the URL to the first "xdg-open" on PATH as its one argument: a stand-in
// records what it got, so a URL that a shell would split or run shows up changed.
TEST(BrowserOpener, HandsTheUrlOverAsOneArgumentAndRefusesOtherSchemes) {
    const fs::path dir = fs::temp_directory_path() / ("tarnwick-opener-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << (dir / "got.tmp").string() << "\"\nmv \""
               << (dir / "got.tmp").string() << "\" \"" << (dir / "got").string() << "\"\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + path).c_str(), 1);

    const std::string url = "https://accounts.example.test/auth?a=1&b=$(touch x);c 'd'";
    BrowserOpener::System().Open(url);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(dir / "got") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream got(dir / "got");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "1|" + url);

    for (const char* bad : {"-h", "file:///etc/passwd", "javascript:alert(1)", ""})
        EXPECT_THROW(BrowserOpener::System().Open(bad), ArgumentException) << bad;
    ::setenv("PATH", path.c_str(), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick
