#pragma once
// What the page previews (tarnwick_*_preview) share: a whole-number option of their command line, the
// window in the gallery mode they set their scene in, and the picture of the whole window, written as
// PNG at one device pixel per pixel.
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/StartView.h"

namespace tarnwick::preview {

// The number after `name` (as "--width 390"), or `fallback` without one.
inline int Option(const std::vector<std::string>& args, const std::string& name, int fallback) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return std::stoi(args[i + 1]);
    return fallback;
}

// What every page preview sets up first: the application in the theme of "--dark", a temporary profile
// folder with its "samples" folder, and the picture's size from "--width" and "--height".
struct Scene {
    Scene(int& argc, char** argv, const std::vector<std::string>& args)
        : app(argc, argv), dark(std::find(args.begin(), args.end(), "--dark") != args.end()),
          width(Option(args, "--width", 1360)), height(Option(args, "--height", 900)) {
        App::ApplyApplicationStyles(dark ? ThemeVariant::Dark : ThemeVariant::Light);
        std::filesystem::create_directories(samples);
    }
    QApplication app;
    const bool dark;
    QTemporaryDir temporary;
    const std::filesystem::path data{temporary.path().toStdString()};
    const std::filesystem::path samples{data / "samples"};
    const int width, height;
};

// The window on `data` in the gallery mode (its sample mailboxes, no key store, none of its own
// pictures), shown in `frame` at that size; the frame owns it.
inline Inbox* GalleryWindow(QMainWindow& frame, bool dark, const std::string& data, const std::string& out, int width,
                            int height) {
    std::vector<std::string> options{"--gallery", dark ? "--dark" : "--light", out};
    auto* inbox = new Inbox(options, data, data);
    inbox->StartFeature().startHooks.CaptureScreens = [](const std::string&, StartView::Next) {};
    frame.setCentralWidget(inbox);
    inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
    frame.setMinimumSize(0, 0);
    frame.resize(width, height);
    frame.show();
    return inbox;
}

// Renders the window into `out`; prints the file and its size. The process's exit code: 0 once saved.
inline int Save(QWidget& window, const std::string& out) {
    QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(1);
    window.render(&picture);
    const bool saved = picture.save(QString::fromStdString(out), "PNG");
    std::printf("%s %dx%d\n", out.c_str(), picture.width(), picture.height());
    return saved ? 0 : 1;
}

// After `delay` milliseconds, renders the window into `out` (its exit code into `code`), lets the pool's
// work end and leaves the event loop.
inline void SaveLater(QWidget& window, const std::string& out, int& code, int delay) {
    QTimer::singleShot(delay, [&window, out, &code] {
        code = Save(window, out);
        QThreadPool::globalInstance()->waitForDone();
        QApplication::quit();
    });
}

}  // namespace tarnwick::preview
