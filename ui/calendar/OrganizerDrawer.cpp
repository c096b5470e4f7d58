#include "calendar/OrganizerDrawer.h"

#include <QAbstractButton>

#include "shell/WindowServices.h"

namespace tarnwick {

QAbstractButton* OrganizerDrawerButton(WindowServices& window, const QString& objectName,
                                       std::function<void(bool open)> setDrawerOpen, std::function<void()> layoutPanels) {
    QAbstractButton* button = window.Symbol("menu", window.T("Menu"), [setDrawerOpen = std::move(setDrawerOpen),
                                                                      layoutPanels = std::move(layoutPanels)] {
        setDrawerOpen(true);
        layoutPanels();
    });
    button->setToolTip(window.T("Menu"));
    button->setObjectName(objectName);
    return button;
}

}  // namespace tarnwick
