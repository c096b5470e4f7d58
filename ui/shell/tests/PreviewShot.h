#pragma once
// What the look-at programs (the backup, composer and availability previews) share: a whole-number
// option of their command line and the picture of a widget saved as a PNG, one image pixel per unit.
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The number after `name`, or fallback without it.
inline int PreviewOption(const std::vector<std::string>& args, const std::string& name, int fallback) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return std::stoi(args[i + 1]);
    return fallback;
}

// Prints the file's name and size; 0 once saved, 1 otherwise.
inline int SavePreview(QWidget& window, const std::string& out) {
    QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(1);
    window.render(&picture);
    const bool saved = picture.save(QString::fromStdString(out), "PNG");
    std::printf("%s %dx%d\n", out.c_str(), picture.width(), picture.height());
    return saved ? 0 : 1;
}

}  // namespace tarnwick::testing
