#pragma once
// One entry of the side bar's folder tree: a button that draws its icon, name and counter itself. The
// window styles dress it like any button of the tree (background, active bar, hover, font and text
// colour, padding); what it draws inside follows them. One widget an entry keeps a tree of hundreds of
// labels quick to build: widgets of their own for the icon and the texts cost five times as much to make
// and to dress.
#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QString>

namespace tarnwick {

class FolderRow : public QPushButton {
public:
    struct Look {
        QString Name, Count;
        QString IconPath;  // the icon's path data in a 24-unit box
        int IconSize = 19;
        QColor Icon, ActiveIcon, CountColor;  // the icon's stroke, also while active; the counter's colour
        bool BoldCount = false;
        int Indent = 0;
    };
    explicit FolderRow(Look look, QWidget* parent = nullptr);

    const QString& Name() const { return look_.Name; }
    const QString& Count() const { return look_.Count; }
    int Indent() const { return look_.Indent; }
    QSize sizeHint() const override;
    // An icon of the window's set as a picture, in a colour, size pixels square.
    static QPixmap Glyph(const QString& path, const QColor& color, int size, qreal ratio);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

}  // namespace tarnwick
