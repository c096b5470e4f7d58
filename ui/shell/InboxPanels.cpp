// The panel arrangement of the window for its page and width: which of the side bar, the list and the
// reader show, the narrow window's drawer, then the column widths, the notices and the column handles; a
// page drawn for the other side of the phone width is drawn again.
// The mail features refine it (the composer inline, the reading layouts); until then this is the frame
// every page sits in.
#include <QGridLayout>
#include <algorithm>

#include "layout/Skeleton.h"
#include "shell/Inbox.h"

namespace tarnwick {

void Inbox::LayoutPanels() {
    Skeleton& ui = *skeleton_;
    const int page = Page();
    const bool setup = page >= pages::kWelcome && page <= pages::kCustomise;
    const bool fixed = FixedSidebar();
    if (fixed) Router().SetDrawerOpen(false);
    const bool drawer = Router().DrawerOpen() && !setup;

    // The welcome and set-up pages cover the whole window; a side bar that does not fit slides over the
    // content only while its drawer is open.
    QWidget* side = ui.Part("SideBar");
    QWidget* shade = ui.Part("Shade");
    QWidget* panels = ui.Part("Panels");
    auto* grid = panels ? qobject_cast<QGridLayout*>(panels->layout()) : nullptr;
    if (side && grid) {
        // A fixed side bar is a column of the grid; the drawer lies over the content instead, so opening it
        // never widens the window or squeezes the list.
        const bool inGrid = grid->indexOf(side) >= 0;
        if (fixed && !inGrid) grid->addWidget(side, 0, 0, 3, 1);
        if (!fixed && inGrid) grid->removeWidget(side);
        if (!fixed) {
            // The side bar's own default width, never below the markup's column or what its content needs.
            const int width = std::max({static_cast<int>(std::clamp(this->width() * 0.168, 210.0, 238.0)), 230,
                                        side->minimumSizeHint().width()});
            side->setFixedWidth(std::min(width, std::max(0, this->width() - 48)));
            side->setGeometry(0, 0, side->width(), panels->height());
        }
    }
    if (side) side->setVisible(!setup && (fixed || drawer));
    if (shade) shade->setVisible(drawer);
    if (drawer && side && shade) {
        shade->raise();
        side->raise();
    }
    if (QWidget* head = ui.Part("MobileHead")) head->setVisible(!fixed && !setup);

    // A separate reader takes the list's place while a message is read.
    const bool separate = SeparateReader();
    const bool reading = Router().Reading();
    if (QWidget* list = ui.Part("Left")) list->setVisible(!separate || !reading);
    if (QWidget* reader = ui.Part("Reader")) reader->setVisible(!separate || reading);
    if (grid) {
        grid->setColumnStretch(1, separate && !reading ? 1 : 0);
        grid->setColumnStretch(2, separate && !reading ? 0 : 1);
        if (!fixed || !side || side->isHidden()) grid->setColumnMinimumWidth(0, 0);
    }

    ApplyColumnWidths();
    FillNotices();
    PositionNotices();
    UpdateColumnHandles();
    // Only a page that exists: this runs from the resize event, where a failing builder cannot be caught.
    if (phone() != PhoneAtLastDraw() && PageRouter::Exists(page)) Draw();
}

}  // namespace tarnwick
