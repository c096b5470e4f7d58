#pragma once
// The entries of one part of the side bar's folder tree (the favourites, the inbox's sub-folders, Gmail's
// views, the server folders or the labels), painted by one widget. Each row draws its icon, name and
// counter on the face the window styles give a button of the tree: hidden buttons of the classes "nav",
// "nav active" and "nav folderDrop", one of them as under the pointer, are dressed like any other and
// lend their face, font and text colour to the rows painted as they would look. A redraw hands the widget
// new rows and repaints those that changed; no widget is made, laid out or dressed per row, so a tree of
// hundreds of labels costs what its visible rows cost to paint.
//
// What a button gave: a click or Enter or Space opens the row, the menu key or a right click asks for its
// menu, the arrow keys move between rows, each row has its tooltip, and screen readers see one button
// per row with its name. `RowAt` tells which row lies under a point (drops land through it),
// `SetDropRow` marks the row a drop would land on and `SetFadedRow` the row being dragged. UI thread only.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "store/MailFolder.h"

class QAccessibleInterface;
class QPushButton;

namespace tarnwick {

class FolderRowsView : public QWidget {
    Q_OBJECT
public:
    struct Row {
        FolderSlot Slot = FolderSlot::Inbox;
        QString Name, Count;
        QString Tip;       // the tooltip and the name screen readers hear; the name when empty
        QString IconPath;  // the icon's path data in a 24-unit box
        int IconSize = 19;
        QColor Icon, ActiveIcon, CountColor;  // the icon's stroke, also while active; the counter's colour
        bool BoldCount = false;
        int Indent = 0;
        int Scope = 0;  // the scope the row opens
        bool Active = false;
        bool operator==(const Row&) const = default;
        const QString& Label() const { return Tip.isEmpty() ? Name : Tip; }
    };

    explicit FolderRowsView(QWidget* parent = nullptr);
    ~FolderRowsView() override;

    // Repaints the rows that differ from the last ones; the size changes only with their number.
    void SetRows(std::vector<Row> rows);
    const std::vector<Row>& Rows() const { return rows_; }
    // The row under a point of the widget, -1 for none; the area of a row in the widget.
    int RowAt(const QPoint& at) const;
    QRect RowRect(int index) const;
    void SetActive(int index, bool active);
    // The row shown as the target of a drop (-1: none).
    void SetDropRow(int index);
    int DropRow() const { return drop_; }
    // The row being dragged, drawn faded (-1: none).
    void SetFadedRow(int index);
    int FadedRow() const { return faded_; }
    // Forgets the press being followed: its release opens nothing (it ends a drag).
    void CancelPress() { Repaint(std::exchange(pressed_, -1)); }
    // The row the keyboard is on.
    int CurrentRow() const { return current_; }

    // A row opened (click, Enter, Space) and a row's menu asked for at a point of the screen. Each gets a
    // copy of the row: what they run may redraw the tree.
    std::function<void(const Row&)> opened;
    std::function<void(const Row&, const QPoint& global)> menuAsked;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // An icon of the window's set as a picture, in a colour, size pixels square.
    static QPixmap Glyph(const QString& path, const QColor& color, int size, qreal ratio);
    // A tooltip showing the text as it is: Qt reads a tooltip that looks like markup as markup.
    static QString PlainTip(const QString& text);

    // For the accessible rows.
    void Open(int index);
    void AskMenu(int index, const QPoint& global);
    QAccessibleInterface* AccessibleRow(int index) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum Face { Plain, Hover, Active, ActiveHover, Drop, kFaces };
    int RowHeight() const;
    void Repaint(int index);
    // Moves a row mark (drop, faded) to the row, repainting both.
    void MoveMark(int& mark, int index);
    // reveal: scrolls the side bar to the row.
    void SetCurrent(int index, bool reveal = false);
    void SetHovered(int index);
    void PaintRow(QPainter& painter, int index);

    std::array<QPushButton*, kFaces> faces_{};
    std::vector<Row> rows_;
    int hovered_ = -1, pressed_ = -1, current_ = -1, drop_ = -1, faded_ = -1;
    // The keyboard brought the focus or moved it: the current row shows the focus frame.
    bool keyFocus_ = false;
    // The ids of the rows' accessible interfaces, made when a screen reader first asks for them.
    mutable std::vector<unsigned> accessible_;
};

}  // namespace tarnwick
