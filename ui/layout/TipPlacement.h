#pragma once
// A hover tip shown beside its control instead of under the pointer: to the left of the control,
// vertically centred on it, moved by an offset (the reader's star shows its tip 6 to its left).
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tarnwick {

// The window-wide rule: a tip opens above its control when the control's centre lies in the lower half
// of its top-level window, below it otherwise (5 apart), and starts at the control's left edge when the
// centre lies in the left half (or exactly in the middle), else ends at its right edge. A control named
// "Star" keeps its own placement.
class TipPlacement : public QObject {
public:
    // Installs the window-wide rule once for the application (later calls do nothing).
    static void InstallWindowRule();
    // Where the tip's top-left corner goes by the window-wide rule: control and window in the same
    // coordinates.
    static QPoint ByWindow(QRect control, QRect window, QSize tip);

    // Places the tips of control for as long as it lives.
    static void Left(QWidget* control, QPoint offset);
    // Where the tip's top-left corner goes for a tip of size tip.
    static QPoint LeftOf(const QWidget* control, QSize tip, QPoint offset);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TipPlacement(QObject* parent, QPoint offset, bool windowRule = false)
        : QObject(parent), offset_(offset), windowRule_(windowRule) {}
    bool PlaceByWindow(QWidget* control);
    QPoint offset_;
    bool windowRule_ = false;
};

}  // namespace tarnwick
