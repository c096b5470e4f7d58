#pragma once
// Children laid out left to right, wrapping to a new line when the width runs out.
#include <QLayout>
#include <QWidget>

namespace tarnwick {

class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent = nullptr);
    ~WrapLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[i] : nullptr; }
    QLayoutItem* takeAt(int i) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& r) override;

private:
    int Arrange(const QRect& r, bool apply) const;
    QList<QLayoutItem*> items_;
};

// Children created with the panel as parent (as the compiled markup does) join the flow in creation order.
class WrapPanel : public QWidget {
    Q_OBJECT
public:
    explicit WrapPanel(QWidget* parent = nullptr);
    void AdoptChildren();

protected:
    bool event(QEvent* e) override;
};

}  // namespace tarnwick
