#pragma once
// A scroll area that asks for no more room than its content needs (up to its maximum), as the markup's
// scroll viewers do: an empty account list takes no height, a long one scrolls from its cap on.
#include <QScrollArea>

namespace tarnwick {

class ScrollViewer : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollViewer(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The content's layout changed (rows added and shown later, as a layout shows new children from the
    // event loop): the viewer's own size hint follows it, so the layouts around it ask again.
    bool viewportEvent(QEvent* event) override;
};

}  // namespace tarnwick
