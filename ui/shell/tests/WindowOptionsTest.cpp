#include <gtest/gtest.h>

#include "shell/WindowOptions.h"

namespace tarnwick {
namespace {

WindowOptions Of(std::vector<std::string> args) { return WindowOptions::From(std::move(args), "/data", "/local"); }

TEST(WindowOptions, ThemeSizeAndModes) {
    EXPECT_EQ(Of({}).Theme, ThemeChoice::FollowSystem);
    EXPECT_EQ(Of({"--dark", "--light"}).Theme, ThemeChoice::Dark) << "dark wins";
    EXPECT_EQ(Of({"--light"}).Theme, ThemeChoice::Light);
    EXPECT_EQ(Of({"--Light"}).Theme, ThemeChoice::FollowSystem) << "exact matches only";
    auto mobile = Of({"--mobile"});
    EXPECT_EQ(mobile.Width, 390);
    EXPECT_EQ(mobile.Height, 844);
    EXPECT_EQ(Of({}).Width, 1360);
    EXPECT_TRUE(Of({"--view", "3"}).DemoMode);
    EXPECT_FALSE(Of({"--view", "3"}).TestProfile);
    EXPECT_TRUE(Of({"--cloud-test"}).TestProfile);
}

TEST(WindowOptions, TheWrittenPathFollowsItsOptionWhereverTheSwitchesStand) {
    const struct {
        std::vector<std::string> args;
        std::string option, target;
    } cases[] = {
        {{"tarnwick", "--gallery", "shots", "--dark"}, "--gallery", "shots"},
        {{"tarnwick", "--dark", "--gallery", "shots"}, "--gallery", "shots"},
        {{"tarnwick", "--view", "3", "--preview", "out.png"}, "--preview", "out.png"},
        {{"tarnwick", "--preview", "--dark", "out.png"}, "--preview", "out.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(Of(c.args).Target(c.option), c.target) << c.args.back();
}

TEST(WindowOptions, ProfileRootsAndTitles) {
    struct Case {
        std::vector<std::string> args;
        const char* root;
        const char* title;
        const char* demo;
    };
    const Case cases[] = {
        {{}, "/data/mail", "Tarnwick", "/local/Tarnwick-Prototype/v2"},
        {{"--second-device"}, "/data/mail", "Tarnwick", "/local/Tarnwick-Prototype/v2"},
        {{"--onboarding-test"}, "/data/CloudPreviewA", "Tarnwick · Test local · Appareil A",
         "/data/CloudPreviewA/Preview"},
        {{"--onboarding-test", "--second-device"}, "/data/CloudPreviewB", "Tarnwick · Test local · Appareil B",
         "/data/CloudPreviewB/Preview"},
        {{"--onboarding-test", "--cloud-test"}, "/data/TestDevice", "Tarnwick · Test local · Appareil A",
         "/data/TestDevice/Preview"},
        {{"--cloud-test"}, "/data/TestDevice", "Tarnwick · Appareil de test", "/data/TestDevice/Preview"},
    };
    for (const auto& c : cases) {
        auto o = Of(c.args);
        EXPECT_EQ(o.ProfileRoot, c.root);
        EXPECT_EQ(o.Title, c.title);
        EXPECT_EQ(o.DemoFolder, c.demo);
    }
}

}  // namespace
}  // namespace tarnwick
