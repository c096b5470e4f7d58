#pragma once
// What the command line asks of the main window: theme, size, title, test modes and which profile
// root the process works on. Whole, case-sensitive arguments anywhere in the list count.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {

enum class ThemeChoice { FollowSystem, Light, Dark };

struct WindowOptions {
    std::vector<std::string> Args;
    ThemeChoice Theme = ThemeChoice::FollowSystem;
    bool Mobile = false;
    bool DemoMode = false;     // --probe, --gallery, --preview or --view
    bool TestProfile = false;  // no automatic update check
    std::string Title = "Tarnwick";
    int Width = 1360, Height = 900;
    // The backup root: data root + "mail", "CloudPreviewA/B" or "TestDevice".
    std::filesystem::path ProfileRoot;
    // The folder of the demonstration mailboxes.
    std::filesystem::path DemoFolder;

    static WindowOptions From(std::vector<std::string> args, const std::filesystem::path& dataRoot,
                              const std::filesystem::path& localData);
    bool Has(const std::string& arg) const;
    // The path an option writes to: the argument after it unless that is another switch, else the last
    // argument ("--gallery shots --dark" and "--dark --gallery shots" both write into "shots").
    std::string Target(const std::string& option) const;
};

}  // namespace tarnwick
