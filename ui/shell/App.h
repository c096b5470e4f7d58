#pragma once
// The application object: application-wide styles, then the one main window with its Inbox as content.
#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

#include "layout/Theme.h"

namespace tarnwick {

class Inbox;

class App {
public:
    // Builds the application and its main window, runs the event loop and returns its exit code. A
    // platform that starts but cannot draw (no screen, or a fatal message of the toolkit before the
    // window is shown) ends the start with cannotDraw's answer as the exit code instead.
    static int Run(int argc, char** argv, const std::vector<std::string>& args,
                   std::function<int()> cannotDraw = {});
    // The theme of the desktop, as its palette was before the application styles replaced it.
    static ThemeVariant SystemVariant();
    // The main window for an argument list (title, size and theme from the command line), not yet shown.
    static QMainWindow* CreateMainWindow(const std::vector<std::string>& args, Inbox** inbox = nullptr);
    // Fonts, tool tips and the accent of the palette every window shares.
    static void ApplyApplicationStyles(ThemeVariant variant);
    // The web engine writes its start-up notes (the graphics context, a GPU process that cannot start)
    // and the pages' console to standard error on every start; only an advanced-diagnostics period
    // wants them. Quiet takes effect for web views made afterwards (the engine reads its switches once,
    // with the first); the user's own QT_LOGGING_RULES still decide over the rules set here.
    static void QuietWebEngine(bool diagnostics);
    // The engine's switches with its log limited to fatal errors, unless they set a level themselves.
    static QByteArray QuietChromiumFlags(const QByteArray& flags);
};

}  // namespace tarnwick
