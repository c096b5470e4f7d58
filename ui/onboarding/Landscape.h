#pragma once
// The welcome picture: a sky gradient with a sun, hills, water and a paper plane, drawn from path data on
// a canvas 420 wide (800 high, or 270 in the phone form) and scaled uniformly into the widget, either
// to fill it (cropped to its bounds, centred) or to fit inside it. The left corners can be rounded, so
// the picture follows the card it starts.
#include <QImage>
#include <QWidget>
#include <memory>

class QSvgRenderer;

namespace tarnwick {

class Landscape : public QWidget {
    Q_OBJECT
public:
    Landscape(bool phone, bool dark, QWidget* parent = nullptr);
    ~Landscape() override;
    // Fill crops the picture to the widget; fit shows all of it.
    void SetFill(bool fill);
    void SetLeftRadius(int radius) { radius_ = radius; update(); }
    // A hairline round the rounded side (with a left radius only).
    void SetOutline(const QColor& color) { outline_ = color; update(); }
    bool Phone() const { return phone_; }
    bool Dark() const { return dark_; }
    // The picture as SVG text: its gradient stops follow the theme.
    static QByteArray Document(bool phone, bool dark);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return !fill_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool phone_, dark_, fill_ = true;
    int radius_ = 0;
    QColor outline_;
    std::unique_ptr<QSvgRenderer> picture_;
    QImage image_;  // the picture at the widget's size
};

}  // namespace tarnwick
