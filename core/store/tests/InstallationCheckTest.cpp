#include <gtest/gtest.h>

#include "base/Files.h"
#include "keys/DeviceProtection.h"
#include "store/InstallationCheck.h"
#include "support/KeyringPeer.h"
#include "support/Subprocess.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Other test programs run the installation check at the same time: count only in a private TMPDIR.
class PrivateTemp {
public:
    PrivateTemp() : old_(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") { ::setenv("TMPDIR", dir_.path().c_str(), 1); }
    ~PrivateTemp() {
        if (old_.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", old_.c_str(), 1);
    }

private:
    TempDirectory dir_{"Tarnwick-check-"};
    std::string old_;
};

std::size_t InstallFolders() {
    std::size_t count = 0;
    for (auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().rfind("Tarnwick-install-", 0) == 0) ++count;
    return count;
}

std::string KeyringItems() {
    std::string output;
    testing::Subprocess::Run({"secret-tool", "search", "--all", "account", "device"}, &output);
    return output;
}

TEST(InstallationCheck, PassesUnderAProbeKeyAndLeavesNothingBehind) {
    PrivateTemp temp;
    const std::size_t folders = InstallFolders();
    EXPECT_TRUE(InstallationCheck::CheckInstallation());
    EXPECT_EQ(folders, 0u);
    EXPECT_EQ(InstallFolders(), folders);
    EXPECT_EQ(KeyringItems().find(".probe."), std::string::npos) << KeyringItems();
    EXPECT_FALSE(MacKeychain::ProbeService().has_value());
}

TEST(InstallationCheck, NestedProbeIsRefusedAndTheOuterProbeStillGoes) {
    PrivateTemp temp;
    const std::size_t folders = InstallFolders();
    bool nested = MacKeychain::Check([] {
        EXPECT_THROW(InstallationCheck::CheckInstallation(), InvalidOperationException);
        return InstallationCheck::CheckCatalog();
    });
    EXPECT_TRUE(nested);
    EXPECT_EQ(InstallFolders(), folders);
    EXPECT_EQ(KeyringItems().find(".probe."), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
