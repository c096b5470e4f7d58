#pragma once
// Shows its one child scaled uniformly to the box: to fit both ways, or only ever smaller (the tab strip
// that shrinks on a narrow list column and never grows). The child keeps its natural size and is drawn
// scaled. While scaled, the child's controls keep their natural hit areas (the strip only shrinks by a
// few percent on narrow columns, where the two stay nearly the same).
#include <QWidget>

namespace tarnwick {

class ScaleBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool shrinkOnly READ ShrinkOnly WRITE SetShrinkOnly)
    Q_PROPERTY(bool leftAligned READ LeftAligned WRITE SetLeftAligned)

public:
    explicit ScaleBox(QWidget* parent = nullptr);
    bool ShrinkOnly() const { return shrinkOnly_; }
    void SetShrinkOnly(bool on);
    bool LeftAligned() const { return left_; }
    void SetLeftAligned(bool on);
    QWidget* Child() const;
    double Scale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void Arrange();
    bool shrinkOnly_ = false;
    bool left_ = true;
};

}  // namespace tarnwick
