#include "layout/SenderBadge.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tarnwick {

SenderPictureSource* SenderPictureSource::Of(const QWidget* widget) {
    for (const QObject* at = widget; at; at = at->parent())
        for (QObject* child : at->children())
            if (auto* source = qobject_cast<SenderPictureSource*>(child)) return source;
    return nullptr;
}

SenderBadge::SenderBadge(QWidget* parent) : QLabel(parent) { setAlignment(Qt::AlignCenter); }

void SenderBadge::SetBackground(const QColor& c) {
    background_ = c;
    update();
}

void SenderBadge::SetInk(const QColor& c) {
    ink_ = c;
    update();
}

void SenderBadge::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void SenderBadge::SetRow(const std::optional<Header>& row) {
    if (row == row_ && generation_ > 0) return;
    // A badge that stood for a row and now stands for none drops that row's picture.
    if (row_ && !row) SetPicture({});
    row_ = row;
    Refresh();
}

void SenderBadge::Refresh() {
    const int generation = ++generation_;
    if (!row_) return;
    SetPicture({});
    const Header& row = *row_;
    if (!row.Real || row.Folder == FolderSlot::Sent || row.Folder == FolderSlot::Drafts || !window()) return;
    SenderPictureSource* source = SenderPictureSource::Of(this);
    if (!source) return;
    QPointer<SenderBadge> self(this);
    source->SenderPicture(row, [self, generation](std::optional<QImage> picture) {
        if (self && self->generation_ == generation && picture) self->SetPicture(QPixmap::fromImage(*picture));
    });
}

bool SenderBadge::event(QEvent* e) {
    // Moved to another parent (or out of the window): a picture still on its way is the old place's.
    if (e->type() == QEvent::ParentChange && row_) Refresh();
    return QLabel::event(e);
}

void SenderBadge::Paint(QPainter& p, const QRectF& r, const QColor& background, const QColor& ink,
                        const QString& initials, const QFont& font, const QPixmap& picture) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath disc;
    disc.addEllipse(r);
    if (!picture.isNull()) {
        p.setClipPath(disc);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scaled to cover: the picture's middle square fills the disc.
        QRectF source(picture.rect());
        const double side = std::min(source.width(), source.height());
        source = QRectF(source.center().x() - side / 2, source.center().y() - side / 2, side, side);
        p.drawPixmap(r, picture, source);
    } else {
        p.fillPath(disc, background);
        QFont f = font;
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter, initials);
    }
    p.restore();
}

void SenderBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Paint(p, QRectF(rect()), background_, ink_, text(), font(), picture_);
}

}  // namespace tarnwick
