#pragma once
// A filled circle of the widget's size: the account dot of the mail header.
#include <QColor>
#include <QWidget>

namespace tarnwick {

class Ellipse : public QWidget {
    Q_OBJECT
public:
    explicit Ellipse(QWidget* parent = nullptr);
    void SetFill(const QColor& c);
    QColor Fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_ = Qt::transparent;
};

}  // namespace tarnwick
