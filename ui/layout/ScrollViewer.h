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
};

}  // namespace tarnwick
