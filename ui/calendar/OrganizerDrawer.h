#pragma once
// The button of the organizer pages (calendar, contacts) that opens their side menu as a drawer on a
// window without a fixed side bar.
#include <QString>
#include <functional>

class QAbstractButton;

namespace tarnwick {

class WindowServices;

QAbstractButton* OrganizerDrawerButton(WindowServices& window, const QString& objectName,
                                       std::function<void(bool open)> setDrawerOpen, std::function<void()> layoutPanels);

}  // namespace tarnwick
