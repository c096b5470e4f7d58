// libFuzzer target over the root's selection file "active-profile", which another process (or the
// user) may have written: the input is the file, read by ActiveDirectory in a root holding one complete
// restored profile, one without its marker and a folder beside the root. The answer is the root or the
// complete profile; refusals are only InvalidDataException and DirectoryNotFoundException. Any other
// answer (a folder the selection leads to outside the root, the incomplete profile) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/PortableBackup.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;
using testing::Require;

constexpr const char* kComplete = "0123456789abcdef0123456789abcdef";
constexpr const char* kIncomplete = "fedcba9876543210fedcba9876543210";

struct Root {
    TempDirectory folder;
    fs::path root = folder.path() / "mail";
    Root() {
        for (const char* id : {kComplete, kIncomplete}) {
            const fs::path profile = root / (std::string("restore-") + id);
            fs::create_directories(profile);
            WriteAllText(profile / "accounts.sqlite3", "x");
            if (std::string_view(id) == kComplete) WriteAllText(profile / "restored", "");
        }
        // A complete-looking profile outside the root, where a path in the selection could lead.
        const fs::path outside = folder.path() / (std::string("restore-") + kComplete);
        fs::create_directories(outside);
        WriteAllText(outside / "accounts.sqlite3", "x");
        WriteAllText(outside / "restored", "");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Root fixture;
    WriteAllText(fixture.root / "active-profile", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const fs::path chosen = PortableBackup::ActiveDirectory(fixture.root);
        Require(chosen == fixture.root || chosen == fixture.root / (std::string("restore-") + kComplete),
                "the selection chose a folder other than the root or its complete profile");
    } catch (const InvalidDataException&) {
    } catch (const DirectoryNotFoundException&) {
    }
    return 0;
}
