#pragma once
// A hover tip shown beside its control instead of under the pointer: to the left of the control,
// vertically centred on it, moved by an offset (the reader's star shows its tip 6 to its left).
#include <QObject>
#include <QPoint>

class QWidget;

namespace tarnwick {

class TipPlacement : public QObject {
public:
    // Places the tips of control for as long as it lives.
    static void Left(QWidget* control, QPoint offset);
    // Where the tip's top-left corner goes for a tip of size tip.
    static QPoint LeftOf(const QWidget* control, QSize tip, QPoint offset);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TipPlacement(QObject* parent, QPoint offset) : QObject(parent), offset_(offset) {}
    QPoint offset_;
};

}  // namespace tarnwick
