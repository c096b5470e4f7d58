#pragma once
// What the side menus of the organizer pages (calendar, contacts) share: the button that opens the menu
// as a drawer on a window without a fixed side bar, and the "Importer" / "Exporter" row.
#include <QString>
#include <functional>

class QAbstractButton;
class QWidget;

namespace tarnwick {

class WindowServices;

QAbstractButton* OrganizerDrawerButton(WindowServices& window, const QString& objectName,
                                       std::function<void(bool open)> setDrawerOpen, std::function<void()> layoutPanels);

// The two transfer buttons side by side, or one above the other when the menu is too narrow for either
// label (a long translation, a narrow side bar), so a label is never cut.
QWidget* OrganizerTransferRow(WindowServices& window, std::function<void(bool import)> open);

}  // namespace tarnwick
