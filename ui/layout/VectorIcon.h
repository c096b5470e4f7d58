#pragma once
// One stroked (or filled) vector path in the usual SVG path syntax. With a canvas the path is drawn on a
// canvas of that size scaled uniformly into the widget (the 24×24 icons); with canvas 0 it is drawn at
// its own coordinates, like a bare path. Colours come from the window styles or the element itself.
#include <QColor>
#include <QWidget>

class QSvgRenderer;

namespace tarnwick {

class VectorIcon : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString pathData READ Geometry WRITE SetGeometry)
    Q_PROPERTY(int canvas READ Canvas WRITE SetCanvas)
    Q_PROPERTY(int rotation READ Rotation WRITE SetRotation)

public:
    explicit VectorIcon(QWidget* parent = nullptr);
    ~VectorIcon() override;
    // A line drawing of the 24-unit box with round ends and joins, `size` pixels square (the window's
    // own icons and the notice glyphs).
    static VectorIcon* Stroked(const QString& pathData, const QColor& stroke, double width, int size,
                               QWidget* parent = nullptr);

    QString Geometry() const { return geometry_; }
    void SetGeometry(const QString& pathData);
    int Canvas() const { return canvas_; }
    void SetCanvas(int size);
    int Rotation() const { return rotation_; }
    void SetRotation(int degrees);

    void SetStroke(const QColor& c);
    void SetFill(const QColor& c);
    void SetStrokeWidth(double w);
    // Round line caps and joins instead of SVG's butt caps and miter joins.
    void SetRoundEnds(bool round);
    QColor Stroke() const { return stroke_; }
    QColor Fill() const { return fill_; }
    double StrokeWidth() const { return strokeWidth_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Rebuild();
    QRectF Bounds() const;

    QString geometry_;
    int canvas_ = 24;
    int rotation_ = 0;
    QColor stroke_ = Qt::black;
    QColor fill_ = Qt::transparent;
    double strokeWidth_ = 1;
    bool roundEnds_ = false;
    QSvgRenderer* renderer_ = nullptr;
};

}  // namespace tarnwick
