#include "sidebar/FolderRow.h"

#include <QHash>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

#include "layout/VectorIcon.h"
#include "layout/WidgetStyler.h"

namespace tarnwick {

QPixmap FolderRow::Glyph(const QString& path, const QColor& color, int size, qreal ratio) {
    // Icons are few and drawn often: each once per path, colour, size and screen ratio.
    static QHash<QString, QPixmap> drawn;
    const QString key = path + '|' + color.name(QColor::HexArgb) + '|' + QString::number(size) + '|' +
                        QString::number(ratio);
    if (const auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
    VectorIcon* icon = VectorIcon::Stroked(path, color, 1.7, size);
    icon->setAttribute(Qt::WA_TranslucentBackground);
    QPixmap picture(QSize(size, size) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    icon->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    delete icon;
    drawn.insert(key, picture);
    return picture;
}

FolderRow::FolderRow(Look look, QWidget* parent) : QPushButton(parent), look_(std::move(look)) {
    setFlat(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize FolderRow::sizeHint() const { return {120, 32}; }
QSize FolderRow::minimumSizeHint() const { return {40, 32}; }

void FolderRow::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    // The face the window styles give the button: background, active bar, hover.
    painter.drawControl(QStyle::CE_PushButton, option);
    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    area.adjust(look_.Indent, 0, 0, 0);
    constexpr int gap = 13;
    painter.setRenderHint(QPainter::Antialiasing);
    const bool active = WidgetStyler::HasClass(this, QStringLiteral("active"));
    const QPixmap glyph = Glyph(look_.IconPath, active ? look_.ActiveIcon : look_.Icon, look_.IconSize, devicePixelRatioF());
    painter.drawPixmap(area.left(), area.top() + (area.height() - look_.IconSize) / 2, glyph);
    int right = area.right();
    if (!look_.Count.isEmpty()) {
        QFont small = font();
        small.setPixelSize(13);
        small.setWeight(look_.BoldCount ? QFont::DemiBold : QFont::Normal);
        painter.setFont(small);
        const int width = QFontMetrics(small).horizontalAdvance(look_.Count);
        painter.setPen(look_.CountColor);
        painter.drawText(QRect(right - width + 1, area.top(), width, area.height()), Qt::AlignRight | Qt::AlignVCenter,
                         look_.Count);
        right -= width + gap;
    }
    const int left = area.left() + look_.IconSize + gap;
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::ButtonText));
    const QRect text(left, area.top(), std::max(0, right - left + 1), area.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(look_.Name, Qt::ElideRight, text.width()));
}

}  // namespace tarnwick
