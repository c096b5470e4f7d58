/*
 * Builds two menu controls from the window's own button factories. A click on the drawer button
 * opens the drawer and then has the panels laid out. The transfer row's two buttons share one
 * callback, told apart by true for import and false for export, and sit in a widget that chooses
 * its direction again at each resize.
 */
#include "calendar/OrganizerDrawer.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QResizeEvent>
#include <QWidget>

#include "shell/WindowServices.h"

namespace tarnwick {

namespace {

class TransferRow : public QWidget {
public:
    TransferRow(QAbstractButton* import, QAbstractButton* exportButton)
        : layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)), buttons_{import, exportButton} {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(kGap);
        for (QAbstractButton* button : buttons_) {
            // A policy that keeps the size hint as a minimum would let the labels hold the row
            // wide, and it could not get narrow enough to stack.
            button->setSizePolicy(QSizePolicy::Ignored, button->sizePolicy().verticalPolicy());
            layout_->addWidget(button, 1);
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Only the width decides, and stacking does not change it, so this settles in one step.
        const int half = (event->size().width() - kGap) / 2;
        bool fits = true;
        // At a width of 203 each half is (203 - 3) / 2 = 100, so a hint of 101 on either button
        // stacks both.
        for (QAbstractButton* button : buttons_) fits = fits && button->sizeHint().width() <= half;
        const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (layout_->direction() != direction) layout_->setDirection(direction);
    }

private:
    static constexpr int kGap = 3;
    QBoxLayout* layout_;
    QAbstractButton* buttons_[2];
};

}  // namespace

QAbstractButton* OrganizerDrawerButton(WindowServices& window, const QString& objectName,
                                       std::function<void(bool open)> setDrawerOpen, std::function<void()> layoutPanels) {
    QAbstractButton* button = window.Symbol("menu", window.T("Menu"), [setDrawerOpen = std::move(setDrawerOpen),
                                                                      layoutPanels = std::move(layoutPanels)] {
        // The state changes first, so the layout callback can already go by it.
        setDrawerOpen(true);
        layoutPanels();
    });
    button->setToolTip(window.T("Menu"));
    button->setObjectName(objectName);
    return button;
}

// The row is returned without a parent and owns both buttons through its layout; the caller must
// place it.
QWidget* OrganizerTransferRow(WindowServices& window, std::function<void(bool import)> open) {
    QAbstractButton* import = window.Cmd(window.T("Importer"), [open] { open(true); }, "secondary");
    QAbstractButton* exportButton = window.Cmd(window.T("Exporter"), [open] { open(false); }, "secondary");
    return new TransferRow(import, exportButton);
}

}  // namespace tarnwick
