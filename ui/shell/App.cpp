#include "shell/App.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "layout/Skeleton.h"
#include "shell/Inbox.h"

namespace tarnwick {

void App::ApplyApplicationStyles(ThemeVariant variant) {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(Skeleton::WindowFont());
    QPalette palette = QApplication::style()->standardPalette();
    const QColor accent(variant == ThemeVariant::Dark ? "#38BDF8" : "#2563EB");
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::Link, accent);
    QApplication::setPalette(palette);
    // Tool tips wrap at 300 units.
    qApp->setStyleSheet("QToolTip { max-width: 300px; }");
}

QMainWindow* App::CreateMainWindow(const std::vector<std::string>& args, Inbox** inboxOut) {
    auto* window = new QMainWindow;
    auto* inbox = new Inbox(args, window);
    // The skeleton has registered the image resources by now.
    const QIcon icon(":/images/TWK.svg");
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
    const WindowOptions& o = inbox->Options();
    window->setWindowTitle(QString::fromStdString(o.Title));
    window->resize(o.Width, o.Height);
    window->setMinimumSize(355, 500);
    window->setCentralWidget(inbox);
    // Closing the window waits for the drafts' local copies, or asks.
    inbox->ProtectDrafts(window);
    if (inboxOut) *inboxOut = inbox;
    return window;
}

int App::Run(int argc, char** argv, const std::vector<std::string>& args) {
    // The signature preview's web engine shares the window's graphics context; it must be asked for
    // before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    const WindowOptions options = WindowOptions::From(args, {}, {});
    ApplyApplicationStyles(options.Theme == ThemeChoice::Dark ? ThemeVariant::Dark : ThemeVariant::Light);
    Inbox* inbox = nullptr;
    std::unique_ptr<QMainWindow> window(CreateMainWindow(args, &inbox));
    QObject::connect(&app, &QApplication::aboutToQuit, inbox, [inbox] { inbox->LeaveVisualTree(); });
    window->show();
    return QApplication::exec();
}

}  // namespace tarnwick
