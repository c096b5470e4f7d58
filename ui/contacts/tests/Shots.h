#pragma once
// Pictures of the window for review, where a folder is given in TARNWICK_CONTACT_SHOTS: at 1360 × 900
// and at a narrow 700 and 390 × 900, light and dark, named "<name>-<width>-<light|dark>.png".
#include <QTest>
#include <cstdlib>
#include <string>

#include "layout/Theme.h"
#include "shell/Inbox.h"

namespace tarnwick::testing {

// target: what is pictured (a dialog of the window), the window itself when none.
inline void ContactShots(Inbox& inbox, const std::string& name, QWidget* target = nullptr) {
    const char* folder = std::getenv("TARNWICK_CONTACT_SHOTS");
    if (!folder) return;
    const QSize before = inbox.size();
    for (const int width : {1360, 700, 390}) {
        inbox.resize(width, 900);
        for (const auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
            inbox.SetVariant(variant);
            inbox.Draw();
            QTest::qWait(200);
            (target ? target : static_cast<QWidget*>(&inbox))->grab().save(QString::fromStdString(std::string(folder) + "/" + name + "-" + std::to_string(width) +
                                                     (variant == ThemeVariant::Dark ? "-dark.png" : "-light.png")));
        }
    }
    inbox.SetVariant(ThemeVariant::Light);
    inbox.resize(before);
    inbox.Draw();
    QTest::qWait(100);
}

}  // namespace tarnwick::testing
