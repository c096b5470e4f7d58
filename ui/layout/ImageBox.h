#pragma once
// A picture scaled with high quality into the widget: uniformly and centred, or filling and cropping.
// The source is a resource path; the window styles give images of class "envelope" the logo of the
// current theme.
#include <QPixmap>
#include <QWidget>

namespace tarnwick {

class ImageBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString source READ Source WRITE SetSource)
    Q_PROPERTY(bool fill READ FillsArea WRITE SetFill)
    Q_PROPERTY(int cornerRadius READ CornerRadius WRITE SetCornerRadius)

public:
    explicit ImageBox(QWidget* parent = nullptr);
    QString Source() const { return source_; }
    void SetSource(const QString& path);
    bool FillsArea() const { return fill_; }
    void SetFill(bool on);
    int CornerRadius() const { return radius_; }
    void SetCornerRadius(int r);
    const QPixmap& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString source_;
    QPixmap picture_;
    bool fill_ = false;
    int radius_ = 0;
};

}  // namespace tarnwick
