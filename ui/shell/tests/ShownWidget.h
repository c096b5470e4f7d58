#pragma once
// A page's control as shown. A layout shows a new page's widgets on the next turn of the event loop, and
// a redrawn page's old widgets wait hidden for their deletion: this waits (up to `ms`) for the visible
// one of that name and answers it, or null.
#include <QString>
#include <QWidget>

#include "shell/tests/TestApp.h"

namespace tarnwick::testing {

template <class T = QWidget>
T* ShownChild(QWidget& root, const QString& name, int ms = 3'000) {
    T* shown = nullptr;
    WaitUntil(
        [&] {
            shown = nullptr;
            for (T* found : root.findChildren<T*>(name))
                if (found->isVisibleTo(&root)) shown = found;
            return shown != nullptr;
        },
        ms);
    return shown;
}

}  // namespace tarnwick::testing
