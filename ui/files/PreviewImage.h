#pragma once
// The picture of an image preview: in fit mode scaled uniformly into the space it is given, and only
// ever shrunk; at actual size drawn pixel for pixel at a fixed size, for its scroller to scroll.
#include <QImage>
#include <QRect>
#include <QWidget>

namespace tarnwick {

class PreviewImage : public QWidget {
    Q_OBJECT
public:
    explicit PreviewImage(QImage image, QWidget* parent = nullptr);
    const QImage& Image() const { return image_; }
    bool Actual() const { return actual_; }
    void SetActual(bool actual);
    // Where the picture is drawn now, in the widget's coordinates.
    QRect Drawn() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
    bool actual_ = false;
};

}  // namespace tarnwick
