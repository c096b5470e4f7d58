#pragma once
// The one Qt application of the shell's widget tests, offscreen.
#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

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

// Runs the event loop until `done` holds or the time is up; returns whether it holds.
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds = 20'000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace tarnwick
