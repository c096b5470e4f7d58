#pragma once
// The items of a message menu as values: what the row menu, the marked-messages menu and the reader's
// folder chooser offer, worked out when the menu opens, and turned into a QMenu only to be shown. Tests
// read the entries; the user clicks the QMenu's actions, which run the same entries.
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace tarnwick {

class Builders;

struct MessageMenuEntry {
    QString Label;             // translated; empty for a separator
    std::string Icon;          // a name of the window's icon set, or empty
    std::function<void()> Action;
    std::vector<MessageMenuEntry> Children;  // a submenu when not empty
    bool Enabled = true;
    // Told the action made for the entry (an item that must change while its menu is open keeps it).
    std::function<void(QAction*)> Built;

    bool Separator() const { return Label.isEmpty(); }
    static MessageMenuEntry Line() { return {}; }
};

// A menu of the entries, icons in "Muted" at size 16; parent owns it.
QMenu* BuildMenu(const Builders& window, const std::vector<MessageMenuEntry>& entries, QWidget* parent);

}  // namespace tarnwick
