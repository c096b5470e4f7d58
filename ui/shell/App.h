#pragma once
// The application object: application-wide styles, then the one main window with its Inbox.
#include <QMainWindow>
#include <string>
#include <vector>

namespace tarnwick {

class Inbox;

class App {
public:
    // Builds the application and its main window and runs the event loop; returns its exit code.
    static int Run(int argc, char** argv, const std::vector<std::string>& args);
    // The main window for an argument list (title and size from the command line), not yet shown.
    static QMainWindow* CreateMainWindow(const std::vector<std::string>& args, Inbox** inbox = nullptr);
    // Fonts, tool tips and the palette every window shares.
    static void ApplyApplicationStyles();
};

}  // namespace tarnwick
