#pragma once
// The one Qt application of the shell's widget tests, offscreen.
#include <QApplication>

namespace tarnwick {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "ui_shell_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

}  // namespace tarnwick
