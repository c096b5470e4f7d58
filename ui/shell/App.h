#pragma once
// The application object: application-wide styles, then the one main window with its Inbox as content.
#include <QMainWindow>
#include <string>
#include <vector>

#include "layout/Theme.h"

namespace tarnwick {

class Inbox;

class App {
public:
    // Builds the application and its main window, runs the event loop and returns its exit code.
    static int Run(int argc, char** argv, const std::vector<std::string>& args);
    // The main window for an argument list (title, size and theme from the command line), not yet shown.
    static QMainWindow* CreateMainWindow(const std::vector<std::string>& args, Inbox** inbox = nullptr);
    // Fonts, tool tips and the accent of the palette every window shares.
    static void ApplyApplicationStyles(ThemeVariant variant);
};

}  // namespace tarnwick
