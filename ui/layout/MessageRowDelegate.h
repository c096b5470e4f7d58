#pragma once
// The message row of the list `Rows`: painted from the item's Header (HeaderRole) by the window styles
// (classes of the list: "compact", "noPreview", "noAvatar", "hideAccountBadge", "picking", "phone"; of the
// item: "picked" through PickedRole), the window's search term ("SearchHighlight") and language
// ("UiLanguage"), both read from the window, so setting either and updating the list's viewport
// re-highlights and re-translates every row at once.
#include <QPointer>
#include <QStyledItemDelegate>

#include <string>

#include "layout/SenderBadge.h"
#include "layout/Theme.h"
#include "store/Header.h"

namespace tarnwick {

// How one row looks in its list: what the styles give, before anything is painted.
struct MessageRowLook {
    QColor itemBackground, itemBar;  // the list item: background and its 3-wide left bar
    QMargins rowMargin, rowBorder, rowPadding;
    QColor rowBorderColor;
    bool avatar = true, check = false, preview = true, accountBadge = true;
    int senderWeight = 400, subjectWeight = 400;
    QColor ink, muted, accent, onAccent, active, line;
};

// Where the parts of a row go inside a list item of the given rectangle.
struct MessageRowGeometry {
    QRect row;  // the row border, inside the item's left bar and the row's margin
    QRect dot, avatar, sender, time, subject, preview, badge, count, clip, star;
    int height = 0;
};

class MessageRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int HeaderRole = Qt::UserRole + 1;
    static constexpr int PickedRole = Qt::UserRole + 2;

    explicit MessageRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The avatar's tip: "Sélectionner le message · Ctrl+A pour toute la page", translated.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    static MessageRowLook Look(const QWidget* list, const Header& row, bool selected, bool hovered, bool picked,
                               ThemeVariant variant);
    static MessageRowGeometry Arrange(const Header& row, const MessageRowLook& look, const QRect& item,
                                      const QFont& font, int language);

    // The language the rows of list are shown in: the "UiLanguage" of its window, French until set.
    static int WindowLanguage(const QWidget* list);
    // The texts a row shows for its fields, through the shared converter.
    static QString Field(const Header& row, int language, const char* field);

private:
    // The window's sender pictures, found once among the list's ancestors.
    mutable QPointer<SenderPictureSource> pictures_;

signals:
    // The conversation count button of the row was clicked (the window opens or closes the conversation).
    void ConversationToggled(const QModelIndex& index);
};

}  // namespace tarnwick
