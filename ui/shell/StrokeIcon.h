#pragma once
// A stroke drawing in the 24-unit box (icon path data), scaled uniformly into the widget.
#include <QColor>
#include <QString>
#include <QWidget>

namespace tarnwick {

class StrokeIcon : public QWidget {
    Q_OBJECT
public:
    StrokeIcon(QString pathData, QColor color, double thickness, int size, QWidget* parent = nullptr);
    void SetColor(QColor color);
    const QString& PathData() const { return data_; }
    QColor Color() const { return color_; }
    // The SVG document the icon draws (also used to make QIcons for buttons).
    static QByteArray Svg(const QString& pathData, QColor color, double thickness, int box = 24);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString data_;
    QColor color_;
    double thickness_;
    int box_;
};

}  // namespace tarnwick
