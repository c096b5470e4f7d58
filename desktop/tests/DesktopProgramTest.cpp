// The tarnwick program itself, for the command lines that must never reach a window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/Files.h"
#include "cloud/tests/FakeSyncService.h"
#include "support/KeyringPeer.h"
#include "support/Subprocess.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

struct Outcome {
    int code;
    std::string out, err;
};

std::filesystem::path Program() {
    const char* binary = std::getenv("TARNWICK_BINARY_DIR");
    return std::filesystem::path(binary != nullptr ? binary : ".") / "desktop" / "tarnwick";
}

// Runs the program with the named variables removed from its environment, keeping its two streams apart;
// with `seconds`, the program is stopped after that time (exit code 124 when it was still running).
Outcome Launch(const std::vector<std::string>& args, const std::vector<std::string>& unset = {},
              std::map<std::string, std::string> env = {}, int seconds = 0) {
    TempDirectory folder;
    const auto err = folder.path() / "stderr";
    std::vector<std::string> argv{"/usr/bin/env"};
    for (const auto& name : unset) argv.insert(argv.end(), {"-u", name});
    const std::string limit = seconds > 0 ? "timeout " + std::to_string(seconds) + " " : "";
    argv.insert(argv.end(),
                {"/bin/sh", "-c", "exec " + limit + "\"$0\" \"$@\" 2>\"$TARNWICK_STDERR\"", Program().string()});
    argv.insert(argv.end(), args.begin(), args.end());
    env["TARNWICK_STDERR"] = err.string();
    testing::Subprocess run(argv, env);
    const int code = run.Wait();
    return {code, run.Output(), std::filesystem::exists(err) ? ReadAllText(err) : std::string()};
}

class DesktopProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(Program())) GTEST_SKIP() << "the desktop program is not built";
    }
};

TEST_F(DesktopProgramTest, ChecksAnswerWithTheirLineAndCode) {
    const auto lower = Launch({"--check-installation", "stable"});
    EXPECT_EQ(lower.code, 2);
    EXPECT_EQ(lower.out + lower.err, "");

    for (const char* form : {"--scheduled-backup", "--scheduled-backup-companion"}) {
        const auto backup = Launch({form});
        EXPECT_EQ(backup.code, 1) << form;
        EXPECT_EQ(backup.out + backup.err, "") << form;
    }
}

TEST_F(DesktopProgramTest, HostedCheckAgainstTheFakeService) {
    // The shipped program trusts the system's authorities alone: an environment that names the fake's
    // test authority does not make its certificate pass, and the check asks nothing of it.
    std::map<std::string, std::string> env{{"TARNWICK_CLOUD_CA", cloud_test::TestCertificates::Get().Ca().string()}};
    {
        cloud_test::FakeSyncService service(/*tls=*/true);
        env["TARNWICK_CLOUD_HOST"] = service.Host();
        const auto refused = Launch({"--check-hosted"}, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, env);
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "hosted_error=HttpRequestException\n");
        EXPECT_EQ(service.Requests().size(), 0u);
    }
    // The service is down: nothing listens on its port any more.
    const auto down = Launch({"--check-hosted"}, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, env);
    EXPECT_EQ(down.code, 1);
    EXPECT_EQ(down.out, "");
    EXPECT_EQ(down.err, "hosted_error=HttpRequestException\n");
}

TEST_F(DesktopProgramTest, InstallationCheckAgainstTheSecretService) {
    const auto ok = Launch({"--check-installation", "Stable"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.out, "installation_ok=1\n");
    EXPECT_EQ(ok.err, "");

    // No Secret Service on the bus: the key store refuses the probe item.
    const auto refused = Launch({"--check-installation", "Stable"}, {},
                                {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-bus"}});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "installation_error=KeyStoreUnavailableException\nKeychain (-25291)\n");
}

TEST_F(DesktopProgramTest, WithoutADisplayTheDesktopFormGivesUpWith75) {
    const auto start = std::chrono::steady_clock::now();
    // "--check-hosted x" is no check: it starts the desktop program, which waits for a display.
    const auto run = Launch({"--check-hosted", "x"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(run.code, 75);
    EXPECT_EQ(run.err, "display_unavailable=1\n");
    EXPECT_EQ(run.out, "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(24 * 250));

    // A platform that needs no display goes on at once and opens the main window, which runs until closed.
    const auto headless = Launch({}, {"DISPLAY", "WAYLAND_DISPLAY"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 3);
    EXPECT_EQ(headless.code, 124) << headless.err;
    EXPECT_EQ(headless.err.find("display_unavailable"), std::string::npos);
}

TEST_F(DesktopProgramTest, APlatformThatCannotDrawGivesUpWith75) {
    // The frame-buffer plugin opens the device it is given and finds no screen behind it; the render
    // device of the EGL platforms is missing altogether (the toolkit's fatal message).
    for (const char* platform : {"linuxfb:fb=/dev/null", "eglfs"}) {
        SCOPED_TRACE(platform);
        TempDirectory runtime;
        const auto run = Launch({}, {"DISPLAY", "WAYLAND_DISPLAY"},
                                {{"QT_QPA_PLATFORM", platform}, {"XDG_RUNTIME_DIR", runtime.path().string()}}, 30);
        EXPECT_EQ(run.code, 75) << run.err;
        EXPECT_TRUE(run.err.ends_with("display_unavailable=1\n")) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace tarnwick
