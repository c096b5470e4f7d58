#pragma once
// Empties a layout whose widgets are made again: each widget leaves the tree at once (until the
// deferred delete runs, a search of the parent would still find the old controls) and is deleted
// later; `keep` is taken out and left alive.
#include <QLayout>
#include <QWidget>

namespace tarnwick {

inline void EmptyLayout(QLayout* layout, QWidget* keep = nullptr) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget(); w && w != keep) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace tarnwick
