/*
 * Turns message-menu entries into a QMenu ready to be shown. BuildMenu creates the menu under the
 * given parent, and Fill adds the entries in order, calling itself for submenus, with icons from
 * EntryIcon.
 */
#include "selection/MessageMenuEntry.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include "shell/Builders.h"
#include "shell/Symbols.h"
#include "sidebar/FolderRowsView.h"

namespace tarnwick {
namespace {

QIcon EntryIcon(const std::string& name, const QColor& color) {
    // No name gives a null icon, so the icon set is never asked for an empty one.
    if (name.empty()) return {};
    const std::string_view path = Symbols::Path(name);
    return QIcon(FolderRowsView::Glyph(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())), color, 16, 2));
}

void Fill(const Builders& window, QMenu* menu, const std::vector<MessageMenuEntry>& entries) {
    const QColor muted = window.Paint("Muted");
    for (const MessageMenuEntry& entry : entries) {
        if (entry.Separator()) {
            menu->addSeparator();
        } else if (!entry.Children.empty()) {
            // An entry with children becomes just a submenu: its Action, Enabled and Built are not
            // read.
            QMenu* sub = menu->addMenu(EntryIcon(entry.Icon, muted), entry.Label);
            Fill(window, sub, entry.Children);
        } else {
            QAction* action = menu->addAction(EntryIcon(entry.Icon, muted), entry.Label);
            // With the menu as context the connection ends when the menu is destroyed.
            if (entry.Action) QObject::connect(action, &QAction::triggered, menu, entry.Action);
            action->setEnabled(entry.Enabled);
            // Built comes last, so it can override the enabled state set above.
            if (entry.Built) entry.Built(action);
        }
    }
}

}  // namespace

QMenu* BuildMenu(const Builders& window, const std::vector<MessageMenuEntry>& entries, QWidget* parent) {
    auto* menu = new QMenu(parent);
    Fill(window, menu, entries);
    return menu;
}

}  // namespace tarnwick
