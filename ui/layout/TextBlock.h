#pragma once
// A label that can end a cut text with an ellipsis instead of clipping it.
#include <QLabel>

namespace tarnwick {

class TextBlock : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool ellipsis READ Ellipsis WRITE SetEllipsis)
public:
    explicit TextBlock(QWidget* parent = nullptr);
    bool Ellipsis() const { return ellipsis_; }
    void SetEllipsis(bool on);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool ellipsis_ = false;
};

}  // namespace tarnwick
