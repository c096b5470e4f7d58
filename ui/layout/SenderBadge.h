#pragma once
// The round badge of a sender: a coloured disc with the sender's initials, or the sender's picture once
// one is known.
#include <QColor>
#include <QLabel>
#include <QPixmap>

namespace tarnwick {

class SenderBadge : public QLabel {
    Q_OBJECT
public:
    explicit SenderBadge(QWidget* parent = nullptr);
    void SetBackground(const QColor& c);
    void SetInk(const QColor& c);
    void SetPicture(const QPixmap& picture);
    QColor Background() const { return background_; }

    // Paints a badge into r: the picture when there is one, else the disc and the initials.
    static void Paint(QPainter& p, const QRectF& r, const QColor& background, const QColor& ink,
                      const QString& initials, const QFont& font, const QPixmap& picture = {});

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor background_ = Qt::transparent;
    QColor ink_ = Qt::black;
    QPixmap picture_;
};

}  // namespace tarnwick
