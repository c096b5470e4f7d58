#include "shell/WindowOptions.h"

#include <algorithm>

namespace tarnwick {

bool WindowOptions::Has(const std::string& arg) const {
    return std::find(Args.begin(), Args.end(), arg) != Args.end();
}

std::string WindowOptions::Target(const std::string& option) const {
    const auto at = std::find(Args.begin(), Args.end(), option);
    if (at != Args.end() && at + 1 != Args.end() && !(at + 1)->starts_with("--")) return *(at + 1);
    return Args.empty() ? std::string() : Args.back();
}

WindowOptions WindowOptions::From(std::vector<std::string> args, const std::filesystem::path& dataRoot,
                                  const std::filesystem::path& localData) {
    WindowOptions o;
    o.Args = std::move(args);
    if (o.Has("--light")) o.Theme = ThemeChoice::Light;
    if (o.Has("--dark")) o.Theme = ThemeChoice::Dark;  // both given: dark wins
    o.Mobile = o.Has("--mobile");
    if (o.Mobile) {
        o.Width = 390;
        o.Height = 844;
    }
    o.DemoMode = o.Has("--probe") || o.Has("--gallery") || o.Has("--preview") || o.Has("--view");
    o.TestProfile = o.Has("--probe") || o.Has("--gallery") || o.Has("--preview") || o.Has("--cloud-test") ||
                    o.Has("--onboarding-test");

    const bool onboarding = o.Has("--onboarding-test");
    const bool cloudTest = o.Has("--cloud-test");
    o.ProfileRoot = dataRoot / "mail";
    if (onboarding) o.ProfileRoot = dataRoot / (o.Has("--second-device") ? "CloudPreviewB" : "CloudPreviewA");
    if (cloudTest) o.ProfileRoot = dataRoot / "TestDevice";
    o.DemoFolder = onboarding || cloudTest ? o.ProfileRoot / "Preview" : localData / "Tarnwick-Prototype" / "v2";

    if (onboarding)
        o.Title = std::string("Tarnwick · Test local · ") + (o.Has("--second-device") ? "Appareil B" : "Appareil A");
    else if (cloudTest)
        o.Title = "Tarnwick · Appareil de test";
    return o;
}

}  // namespace tarnwick
