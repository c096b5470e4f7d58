#pragma once
// The round badge of a sender: a coloured disc with the sender's initials, and over it a photo layer
// that shows the sender's picture once one is known.
//
// A badge bound to a message row (SetRow) asks the window's SenderPictureSource, found among its
// ancestors, for that row's picture. Every new row, refresh and re-parenting bumps the badge's
// generation, and a picture that arrives for an earlier generation is dropped, so a badge never shows
// the picture of the row it showed before. Badges without a row keep whatever picture their owner sets.
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <functional>
#include <optional>

#include "store/Header.h"

namespace tarnwick {

// What gives message rows their sender picture (the window's sender pictures; a direct child of an
// ancestor of the badges and lists it serves).
class SenderPictureSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Calls done on the UI thread with the row's picture or none; never for a row that shows initials only.
    virtual void SenderPicture(const Header& row, std::function<void(std::optional<QImage>)> done) = 0;
    // The picture a list row shows now, or a null pixmap while there is none (yet); asking starts the
    // search, and the list is repainted when it ends. Cheap: the row delegate asks on every paint.
    virtual QPixmap RowPicture(const Header& row, QWidget* list) = 0;
    // The source that serves widget, or none.
    static SenderPictureSource* Of(const QWidget* widget);
};

class SenderBadge : public QLabel {
    Q_OBJECT
public:
    explicit SenderBadge(QWidget* parent = nullptr);
    void SetBackground(const QColor& c);
    void SetInk(const QColor& c);
    void SetPicture(const QPixmap& picture);
    QColor Background() const { return background_; }
    QPixmap Picture() const { return picture_; }

    // The message row the badge stands for (none: no row); a change refreshes.
    void SetRow(const std::optional<Header>& row);
    const std::optional<Header>& Row() const { return row_; }
    // Clears the photo layer and asks again for the row's picture; returns at once.
    void Refresh();
    int Generation() const { return generation_; }

    // Paints a badge into r: the picture when there is one, else the disc and the initials.
    static void Paint(QPainter& p, const QRectF& r, const QColor& background, const QColor& ink,
                      const QString& initials, const QFont& font, const QPixmap& picture = {});

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

private:
    QColor background_ = Qt::transparent;
    QColor ink_ = Qt::black;
    QPixmap picture_;
    std::optional<Header> row_;
    int generation_ = 0;
};

}  // namespace tarnwick
