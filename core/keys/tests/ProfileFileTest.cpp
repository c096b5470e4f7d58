#include <gtest/gtest.h>

#include "accounts/GoogleMail.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "keys/DeviceProtection.h"
#include "keys/ProfileFile.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

std::string IoMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const IOException& e) {
        return e.Message();
    }
    return "(no failure)";
}

class ProfileFileTest : public ::testing::Test {
protected:
    TempDirectory dir{"profile-file-"};
    fs::path Path(const char* name) { return dir.path() / name; }
    // The layouts of the window's plaintext files.
    const ProfileFile::Check window = ProfileFile::IntegerFields(',', 5);
    const ProfileFile::Check columns = ProfileFile::IntegerFields('\n', 3);
};

TEST_F(ProfileFileTest, PurposeIsLabelAndName) {
    Bytes p = ProfileFile::Purpose("window");
    EXPECT_EQ(p.size(), 17u + 6u);
    EXPECT_EQ(ToString(p).substr(17), "window");
}

TEST_F(ProfileFileTest, ProtectedTextRoundTripAndPrefixes) {
    std::string text = ProfileFile::Protect("window", "1,2,3,4,5");
    EXPECT_TRUE(text.starts_with("TWK-LOCAL-1:"));
    EXPECT_EQ(ProfileFile::OpenProtected("window", text), "1,2,3,4,5");
    // The older prefix opens the same way.
    EXPECT_EQ(ProfileFile::OpenProtected("window", "TWK-DPAPI-1:" + text.substr(12)), "1,2,3,4,5");
    EXPECT_FALSE(ProfileFile::Protected("TWK-LOCAL-1"));
    EXPECT_TRUE(ProfileFile::Protected("TWK-LOCAL-1:"));
    EXPECT_THROW(ProfileFile::OpenProtected("window", "1,2,3,4,5"), InvalidDataException);
    EXPECT_EQ(IoMessage([&] { ProfileFile::OpenProtected("columns", text); }), "Fichier protégé illisible.");
    EXPECT_EQ(IoMessage([&] { ProfileFile::OpenProtected("window", "TWK-LOCAL-1:@@@@"); }),
              "Fichier protégé illisible.");
}

TEST_F(ProfileFileTest, PlaintextLayoutsAreUpgradedInPlace) {
    // The reader of the Google client file checks it with the client file parser.
    const ProfileFile::Check google = [](std::string_view text) {
        try {
            GoogleMail::Parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            return true;
        } catch (const GoogleMailException&) {
            return false;
        }
    };
    struct Case {
        const char* name;
        std::string text;
        ProfileFile::Check check;
        bool accepted;
    };
    const Case cases[] = {
        {"window", "10, 20,-30,+40, 50\r", window, true},
        {"window", "1,2,3,4", window, false},
        {"window", "1,2,3,4,x", window, false},
        {"columns", "120\n340\n560", columns, true},
        {"columns", "120\n340\n560\n", columns, false},
        {"google", R"({"installed":{"client_id":"123-abc.apps.googleusercontent.com","client_secret":"s"}})",
         google, true},
        {"google", R"({"installed":{"client_id":"123-abc.example.com","client_secret":"s"}})", google, false},
        {"other", "1,2,3,4,5", {}, false},
        {"window", "1,2,3,4,\xFF", window, false},
    };
    for (const auto& c : cases) {
        fs::path path = Path(c.name);
        WriteAllText(path, c.text);
        if (c.accepted) {
            EXPECT_EQ(ProfileFile::ReadSetting(c.name, path, c.check), c.text) << c.name;
            std::string stored = ReadAllText(path);
            EXPECT_TRUE(ProfileFile::Protected(stored)) << c.name;
            EXPECT_EQ(ProfileFile::ReadSetting(c.name, path, c.check), c.text) << "second read";
        } else {
            EXPECT_EQ(IoMessage([&] { ProfileFile::ReadSetting(c.name, path, c.check); }),
                      "Format de réglage inconnu.")
                << c.name << " " << c.text;
            EXPECT_EQ(ReadAllText(path), c.text);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
            << "no temporary file left";
        fs::remove(path);
    }
}

TEST_F(ProfileFileTest, SymbolicLinkIsNeverRewritten) {
    WriteAllText(Path("target"), "1,2,3,4,5");
    fs::create_symlink(Path("target"), Path("window"));
    EXPECT_EQ(IoMessage([&] { ProfileFile::ReadSetting("window", Path("window"), window); }),
              "Format de réglage inconnu.");
    EXPECT_EQ(ReadAllText(Path("target")), "1,2,3,4,5");
}

TEST_F(ProfileFileTest, ProtectedTextUnderAnotherNameDoesNotOpen) {
    WriteAllText(Path("window"), "1,2,3,4,5");
    ProfileFile::ReadSetting("window", Path("window"), window);
    fs::copy_file(Path("window"), Path("columns"));
    EXPECT_EQ(IoMessage([&] { ProfileFile::ReadSetting("columns", Path("columns"), columns); }),
              "Fichier protégé illisible.");
}

}  // namespace
}  // namespace tarnwick
