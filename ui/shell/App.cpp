#include "shell/App.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <QIcon>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "layout/Skeleton.h"
#include "composer/InboxComposer.h"
#include "shell/Inbox.h"

namespace tarnwick {
namespace {

// The start's answer to a platform that cannot draw, and the handler the toolkit's messages went to.
std::function<int()> cannotDraw;
QtMessageHandler previousHandler = nullptr;
std::optional<ThemeVariant> systemVariant;

ThemeVariant VariantOf(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? ThemeVariant::Dark : ThemeVariant::Light;
}

// Until the window is shown, a fatal message is the platform failing to draw ("Cannot create window: no
// screens available", a missing render device): the toolkit would abort the process next.
void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousHandler) previousHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type == QtFatalMsg && cannotDraw) std::_Exit(cannotDraw());
}

}  // namespace

ThemeVariant App::SystemVariant() {
    if (systemVariant) return *systemVariant;
    return qApp ? VariantOf(QGuiApplication::palette()) : ThemeVariant::Light;
}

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

QByteArray App::QuietChromiumFlags(const QByteArray& flags) {
    if (flags.contains("--log-level")) return flags;
    return flags.trimmed().isEmpty() ? QByteArray("--log-level=3") : flags.trimmed() + " --log-level=3";
}

void App::QuietWebEngine(bool diagnostics) {
    if (diagnostics) {
        QLoggingCategory::setFilterRules({});
        return;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QuietChromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext*=false\njs*=false"));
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
    inbox->Composer().ProtectDrafts(window);
    if (inboxOut) *inboxOut = inbox;
    return window;
}

int App::Run(int argc, char** argv, const std::vector<std::string>& args, std::function<int()> failed) {
    cannotDraw = std::move(failed);
    previousHandler = qInstallMessageHandler(StartMessages);
    // The signature preview's web engine shares the window's graphics context; it must be asked for
    // before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    // A plugin without a screen cannot show a window.
    if (QGuiApplication::screens().isEmpty() && cannotDraw) return cannotDraw();
    // Without a switch the window follows the desktop's theme, read before our palette replaces it.
    systemVariant = VariantOf(QGuiApplication::palette());
    const WindowOptions options = WindowOptions::From(args, {}, {});
    ApplyApplicationStyles(options.Theme == ThemeChoice::Dark    ? ThemeVariant::Dark
                           : options.Theme == ThemeChoice::Light ? ThemeVariant::Light
                                                                 : *systemVariant);
    Inbox* inbox = nullptr;
    std::unique_ptr<QMainWindow> window(CreateMainWindow(args, &inbox));
    QObject::connect(&app, &QApplication::aboutToQuit, inbox, [inbox] { inbox->LeaveVisualTree(); });
    window->show();
    QCoreApplication::processEvents();
    // The window is on the screen: from here on the toolkit's messages are its own again.
    qInstallMessageHandler(previousHandler);
    return QApplication::exec();
}

}  // namespace tarnwick
