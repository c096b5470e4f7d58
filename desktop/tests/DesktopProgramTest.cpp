// The tarnwick program itself, for the command lines that must never reach a window.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "base/Crypto.h"
#include "base/Files.h"
#include "cloud/BackgroundBackups.h"
#include "cloud/BackupSchedule.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/PortableBackup.h"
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

    // No profile, so no plan: nothing is due.
    for (const char* form : {"--scheduled-backup", "--scheduled-backup-companion"}) {
        const auto backup = Launch({form});
        EXPECT_EQ(backup.code, 0) << form;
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


// The launch agent's run of the program on a real profile of the main root, protected by the session's
// key store, as the timer starts it.
class ScheduledBackupProgramTest : public DesktopProgramTest {
protected:
    static constexpr const char* kKey = "0123ABCD-4567EF01-89ABCDEF-01234567-89ABCDEF-01234567-89ABCDEF-0123ABCD";

    void SetUp() override {
        DesktopProgramTest::SetUp();
        if (IsSkipped()) return;
        root = BackgroundBackups::Root(false);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        AccountCache cache(root);
        cache.Open().Execute("INSERT INTO preferences VALUES('mail.twoColumns','1')");
    }
    void TearDown() override {
        ConnectionPool::ClearAll();
        std::filesystem::remove_all(root);
    }
    // A daily plan at midnight made three days ago: today's slot is due.
    BackupSchedule Enable(int keep = 3) {
        const auto now = BackupSchedule::LocalNow();
        BackupSchedule::Enable(root, folder.path(), 0, std::nullopt, keep, kKey, now - std::chrono::days(3));
        return BackupSchedule::Read(root)->Schedule;
    }
    std::string Slot(std::chrono::local_seconds slot) const {
        const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(slot)};
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02u%02u00", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        return text;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The sqlcipher shell's answer to one query on a backup under the plan's key.
    static std::string Query(const std::filesystem::path& file, const std::string& sql) {
        std::string digits = kKey;
        std::erase(digits, '-');
        testing::Subprocess shell({"sqlcipher", "-batch", "-bail", file.string()});
        shell.Write(".output /dev/null\nPRAGMA key=\"x'" + digits + "'\";\nSELECT count(*) FROM sqlite_schema;\n"
                    ".output stdout\n" + sql + "\n");
        shell.CloseInput();
        EXPECT_EQ(shell.Wait(), 0) << shell.Output();
        return shell.Output();
    }

    std::filesystem::path root;
    TempDirectory folder;
};

TEST_F(ScheduledBackupProgramTest, ADuePlanGetsItsCopySilently) {
    const BackupSchedule schedule = Enable();
    // With a second argument the switch is not recognised: the desktop program starts (and gives up on
    // a platform that cannot draw) without writing a copy.
    {
        TempDirectory runtime;
        const auto desktop = Launch({"--scheduled-backup", "now"}, {"DISPLAY", "WAYLAND_DISPLAY"},
                                    {{"QT_QPA_PLATFORM", "linuxfb:fb=/dev/null"},
                                     {"XDG_RUNTIME_DIR", runtime.path().string()}}, 30);
        EXPECT_EQ(desktop.code, 75) << desktop.err;
        EXPECT_TRUE(Names().empty());
    }
    const auto run = Launch({"--scheduled-backup"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const std::string name = schedule.Prefix() + Slot(schedule.Due(BackupSchedule::LocalNow())) + ".twkak";
    ASSERT_EQ(Names(), std::vector<std::string>{name});
    const auto copy = folder.path() / name;
    EXPECT_EQ(Query(copy, "SELECT value FROM preferences WHERE name='mail.twoColumns';"), "1\n");
    AccountCache profile(root);
    EXPECT_EQ(Query(copy, "SELECT count(*) FROM accounts;"),
              std::to_string(profile.Open().ScalarInt("SELECT count(*) FROM accounts").value_or(-1)) + "\n");

    // Done for today: the next start writes nothing.
    EXPECT_EQ(Launch({"--scheduled-backup"}).code, 0);
    EXPECT_EQ(Names().size(), 1u);

    // The folder is gone: a failure, still silent on standard output.
    std::filesystem::remove_all(folder.path());
    const auto failed = Launch({"--scheduled-backup"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "");
    std::filesystem::create_directories(folder.path());
}

TEST_F(ScheduledBackupProgramTest, AKilledRunLeavesNoCopyAndTheNextRunCleansUp) {
    const BackupSchedule schedule = Enable();
    // Yesterday's copy, and enough local mail to keep the next export busy for a while.
    const auto now = BackupSchedule::LocalNow();
    ASSERT_TRUE(BackupSchedule::RunDue(root, nullptr, now - std::chrono::days(1)));
    for (char fill : {'m', 'n'}) {
        AccountCache cache(root);
        std::string raw(60 << 20, fill);
        const Sha256Digest digest = Sha256(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
        SqliteConnection c = cache.Open(false);
        SqliteStatement insert = c.Prepare("INSERT INTO local_mail_v1 VALUES($digest,1767225600,'bob@example.test',"
                                           "'alice@example.test','Archive','Corps',$raw)");
        insert.BindBlob("$digest", digest)
            .BindBlob("$raw", std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
        insert.Run();
    }
    ConnectionPool::ClearAll();
    const std::string previous = schedule.Prefix() + Slot(schedule.Due(now - std::chrono::days(1))) + ".twkak";
    const std::string target = schedule.Prefix() + Slot(schedule.Due(now)) + ".twkak";

    testing::Subprocess run({Program().string(), "--scheduled-backup"});
    bool killed = false;
    for (int i = 0; i < 20000 && !killed && run.Running(); ++i) {
        for (const auto& name : Names())
            if (name.starts_with(target) && name.ends_with(".partial")) {
                run.Kill(SIGKILL);
                killed = true;
            }
        if (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.Wait();
    ASSERT_TRUE(killed) << "the run ended before its partial file was seen";
    // Besides the previous copy only the interrupted partial file (and its engine journal) is there.
    auto names = Names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], previous);
    for (std::size_t i = 1; i < names.size(); ++i)
        EXPECT_TRUE(names[i].starts_with(target + ".") && names[i].find(".partial") != std::string::npos) << names[i];
    PortableBackup::Verify(folder.path() / previous, PortableBackup::Password(kKey));

    const auto next = Launch({"--scheduled-backup"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(Names(), (std::vector<std::string>{previous, target}));
    PortableBackup::Verify(folder.path() / target, PortableBackup::Password(kKey));
}

}  // namespace
}  // namespace tarnwick
