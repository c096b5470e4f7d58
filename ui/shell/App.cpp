#include "shell/App.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

#include "layout/Skeleton.h"
#include "shell/Inbox.h"

namespace tarnwick {

void App::ApplyApplicationStyles() {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(Skeleton::WindowFont());
    // Tool tips wrap at 300 units.
    qApp->setStyleSheet("QToolTip { max-width: 300px; }");
    QIcon icon(":/images/TWK.png");
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

QMainWindow* App::CreateMainWindow(const std::vector<std::string>& args, Inbox** inboxOut) {
    auto* window = new QMainWindow;
    auto* inbox = new Inbox(args, window);
    const WindowOptions& o = inbox->Options();
    window->setWindowTitle(QString::fromStdString(o.Title));
    window->resize(o.Width, o.Height);
    window->setMinimumSize(355, 500);
    window->setCentralWidget(inbox);
    if (inboxOut) *inboxOut = inbox;
    return window;
}

int App::Run(int argc, char** argv, const std::vector<std::string>& args) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    ApplyApplicationStyles();
    QMainWindow* window = CreateMainWindow(args);
    window->show();
    const int code = QApplication::exec();
    delete window;
    return code;
}

}  // namespace tarnwick
