// Looks at the shell without the start sequence:
//   tarnwick_shell_preview page OUT.png [--dark] [--mobile]  the main window with a sample settings page
//       made of the builders (every icon included) in "Screen", and a few notice cards;
//   tarnwick_shell_preview screen OUT.png                    the whole screen of $DISPLAY (after 2 s), to
//       look at the real program running beside it under Xvfb.
// Under a real display or Xvfb the picture is a grab of the screen; offscreen it is the window's own
// rendering.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/Symbols.h"

namespace {

using namespace tarnwick;

QWidget* SamplePage(Inbox& w) {
    std::vector<QWidget*> icons;
    std::vector<QWidget*> row;
    for (std::string_view name : Symbols::Names()) {
        row.push_back(w.Symbol(name, QString::fromUtf8(name.data(), static_cast<int>(name.size())), {}));
        if (row.size() == 13) {
            icons.push_back(w.Line(row, 6));
            row.clear();
        }
    }
    if (!row.empty()) icons.push_back(w.Line(row, 6));

    QWidget* appearance = w.Section(
        "Apparence",
        w.Card({w.Switch("Thème sombre", "Suit le réglage du système tant qu’il est éteint.", w.dark(), {}),
                w.Item("Langue", "Français", w.Pick({"Français", "English", "Deutsch"}, 0, {}), "settings"),
                w.Item("Notifications", "Nouveaux messages et rappels", w.Chip("Actives"), "bell"),
                w.Item("Sauvegarde", "Chaque nuit à 02:00", nullptr, "archive")}));
    QWidget* account = w.Section(
        "Compte",
        w.Stack({w.Hint("Connexion chiffrée", "Le serveur exige TLS sur le port 993.", "lock"),
                 w.Columns("*,*", {w.Field("Adresse", "claire@example.ch", {}), w.Field("Serveur", "imap.example.ch", {})}, 12),
                 w.Line({w.Cmd("Enregistrer", {}, "primary", "check"), w.Cmd("Tester", {}, "secondary", "refresh"),
                         w.Cmd("Aide", {}, "", "info")},
                        10),
                 w.Line({w.DialogButton("Continuer", {}, "send"), w.DialogButton("Plus tard", {}),
                         w.DialogButton("Supprimer", {}, "trash", true)},
                        10)},
                12));
    QWidget* symbols = w.Section("Icônes", w.Box(w.Stack(icons, 6), "Paper", true, 12, 22));
    QWidget* page = w.Stack({w.Line({w.Logo(48), w.Heading("Réglages", 28)}, 12), symbols, appearance, account}, 22);
    return w.Scroll(w.Space(page, 28, 24));
}

int Grab(QWidget* window, const char* out) {
    QScreen* screen = QGuiApplication::primaryScreen();
    QPixmap picture = QGuiApplication::platformName() == "offscreen" || !screen
                          ? window->grab()
                          : screen->grabWindow(0, window->x(), window->y(), window->frameGeometry().width(),
                                               window->frameGeometry().height());
    if (!picture.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    std::printf("%s %dx%d\n", out, picture.width(), picture.height());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s page|screen OUT.png [window options]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const char* out = argv[2];
    if (args[0] == "screen") {
        int code = 1;
        QTimer::singleShot(2000, [&] {
            QScreen* screen = QGuiApplication::primaryScreen();
            QPixmap picture = screen ? screen->grabWindow(0) : QPixmap();
            code = picture.save(out) ? 0 : 1;
            std::printf("%s %dx%d\n", out, picture.width(), picture.height());
            QApplication::quit();
        });
        QApplication::exec();
        return code;
    }
    const std::vector<std::string> options(args.begin() + 2, args.end());
    const bool dark = std::find(options.begin(), options.end(), "--dark") != options.end();
    App::ApplyApplicationStyles(dark ? ThemeVariant::Dark : ThemeVariant::Light);
    Inbox* inbox = nullptr;
    std::unique_ptr<QMainWindow> window(App::CreateMainWindow(options, &inbox));
    QWidget* screen = inbox->Layout().Part("Screen");
    QWidget* page = SamplePage(*inbox);
    static_cast<QGridLayout*>(screen->layout())->addWidget(page, 0, 0);
    screen->show();
    inbox->DressPage(page);
    inbox->Notify("Compte enregistré.");
    inbox->Tell("Serveur injoignable.");
    inbox->EnqueueNotice("Relève du courrier", 2);
    window->move(0, 0);
    window->show();
    int code = 1;
    QTimer::singleShot(1500, [&] {
        code = Grab(window.get(), out);
        QApplication::quit();
    });
    QApplication::exec();
    return code;
}
