#pragma once
// The one Qt application of the shell's widget tests, offscreen.
#include <QApplication>

namespace tarnwick {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "ui_shell_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: tearing Qt's GUI state down in the exit handlers, after the windows of the tests
    // (and the active one among them) are gone, crashes in Qt's own device cleanup.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace tarnwick
