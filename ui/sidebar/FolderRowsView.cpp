#include "sidebar/FolderRowsView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

#include "layout/VectorIcon.h"
#include "layout/WidgetStyler.h"

namespace tarnwick {

namespace {

constexpr int kGap = 13;
constexpr int kDefaultHeight = 32;

// One row as a screen reader sees it: a button with the row's name, its counter as value, that opens the
// row or its menu.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(FolderRowsView* view, int index) : view_(view), index_(index) {}

    bool isValid() const override { return view_ && index_ < static_cast<int>(view_->Rows().size()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const FolderRowsView::Row& row = view_->Rows()[static_cast<std::size_t>(index_)];
        switch (t) {
            case QAccessible::Name: return row.Label();
            case QAccessible::Value: return row.Count;
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect local = view_->RowRect(index_);
        return {view_->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.focused = view_->hasFocus() && view_->CurrentRow() == index_;
        state.checkable = true;
        state.checked = view_->Rows()[static_cast<std::size_t>(index_)].Active;
        state.invisible = !view_->isVisible();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        if (name == pressAction()) view_->Open(index_);
        else if (name == showMenuAction()) view_->AskMenu(index_, rect().center());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<FolderRowsView> view_;
    int index_;
};

// The widget as a list of those buttons.
class RowsAccessible : public QAccessibleWidget {
public:
    explicit RowsAccessible(FolderRowsView* view) : QAccessibleWidget(view, QAccessible::List) {}
    int childCount() const override { return static_cast<int>(View()->Rows().size()); }
    QAccessibleInterface* child(int index) const override { return View()->AccessibleRow(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (View()->AccessibleRow(i) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        return View()->AccessibleRow(View()->RowAt(View()->mapFromGlobal(QPoint(x, y))));
    }
    QAccessibleInterface* focusChild() const override {
        return View()->hasFocus() ? View()->AccessibleRow(View()->CurrentRow()) : nullptr;
    }

private:
    FolderRowsView* View() const { return static_cast<FolderRowsView*>(widget()); }
};

QAccessibleInterface* MakeAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("tarnwick::FolderRowsView"))
        if (auto* view = qobject_cast<FolderRowsView*>(object)) return new RowsAccessible(view);
    return nullptr;
}

}  // namespace

QPixmap FolderRowsView::Glyph(const QString& path, const QColor& color, int size, qreal ratio) {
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

QString FolderRowsView::PlainTip(const QString& text) {
    return Qt::mightBeRichText(text) ? "<p style=\"white-space:pre\">" + text.toHtmlEscaped() + "</p>" : text;
}

FolderRowsView::FolderRowsView(QWidget* parent) : QWidget(parent) {
    static const bool installed = (QAccessible::installFactory(MakeAccessible), true);
    (void)installed;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    static constexpr std::array<const char*, kFaces> kClasses{"nav", "nav", "nav active", "nav active",
                                                              "nav folderDrop"};
    for (int i = 0; i < kFaces; ++i) {
        auto* face = new QPushButton(this);
        face->setFlat(true);
        face->setFocusPolicy(Qt::NoFocus);
        const QString classes = QString::fromLatin1(kClasses[static_cast<std::size_t>(i)]);
        face->setProperty(WidgetStyler::ClassProperty, classes);
        face->setProperty("class", classes);
        face->hide();
        // The styles dress a button under the pointer by what the widget says of itself.
        if (i == Hover || i == ActiveHover) face->setAttribute(Qt::WA_UnderMouse);
        face->installEventFilter(this);
        faces_[static_cast<std::size_t>(i)] = face;
    }
    hide();  // until it has rows
}

FolderRowsView::~FolderRowsView() {
    for (const unsigned id : accessible_)
        if (id) QAccessible::deleteAccessibleInterface(id);
}

int FolderRowsView::RowHeight() const {
    const int height = faces_[Plain]->minimumHeight();
    return height > 0 ? height : kDefaultHeight;
}

QSize FolderRowsView::sizeHint() const { return {120, RowHeight() * static_cast<int>(rows_.size())}; }
QSize FolderRowsView::minimumSizeHint() const { return {40, RowHeight() * static_cast<int>(rows_.size())}; }

int FolderRowsView::RowAt(const QPoint& at) const {
    if (at.x() < 0 || at.x() >= width() || at.y() < 0) return -1;
    const int index = at.y() / RowHeight();
    return index < static_cast<int>(rows_.size()) ? index : -1;
}

QRect FolderRowsView::RowRect(int index) const {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return {};
    return {0, index * RowHeight(), width(), RowHeight()};
}

void FolderRowsView::Repaint(int index) {
    if (index >= 0 && index < static_cast<int>(rows_.size())) update(RowRect(index));
}

void FolderRowsView::SetRows(std::vector<Row> rows) {
    const bool resized = rows.size() != rows_.size();
    if (resized) {
        update();
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!(rows[i] == rows_[i])) Repaint(static_cast<int>(i));
    }
    rows_ = std::move(rows);
    const int count = static_cast<int>(rows_.size());
    for (int* index : {&hovered_, &pressed_, &current_, &drop_, &faded_})
        if (*index >= count) *index = -1;
    if (accessible_.size() > rows_.size()) {
        for (std::size_t i = rows_.size(); i < accessible_.size(); ++i)
            if (accessible_[i]) QAccessible::deleteAccessibleInterface(accessible_[i]);
        accessible_.resize(rows_.size());
    }
    if (resized) {
        updateGeometry();
        // Shown only in its place in the tree (never as a window of its own).
        if (parentWidget() && isHidden() != rows_.empty()) setVisible(!rows_.empty());
        if (QAccessible::isActive()) {
            QAccessibleEvent changed(this, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&changed);
        }
    }
}

void FolderRowsView::SetActive(int index, bool active) {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return;
    Row& row = rows_[static_cast<std::size_t>(index)];
    if (row.Active == active) return;
    row.Active = active;
    Repaint(index);
}

void FolderRowsView::MoveMark(int& mark, int index) {
    if (index >= static_cast<int>(rows_.size())) index = -1;
    if (index == mark) return;
    Repaint(mark);
    mark = index;
    Repaint(mark);
}

void FolderRowsView::SetDropRow(int index) { MoveMark(drop_, index); }
void FolderRowsView::SetFadedRow(int index) { MoveMark(faded_, index); }

void FolderRowsView::SetCurrent(int index, bool reveal) {
    if (index == current_ || index < 0 || index >= static_cast<int>(rows_.size())) return;
    Repaint(current_);
    current_ = index;
    Repaint(current_);
    // The side bar scrolls: the row the keyboard moved to comes into sight.
    for (QWidget* above = reveal ? parentWidget() : nullptr; above; above = above->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(above); area && area->widget() && area->widget()->isAncestorOf(this)) {
            const QPoint middle = mapTo(area->widget(), RowRect(current_).center());
            area->ensureVisible(middle.x(), middle.y(), 0, RowHeight());
            break;
        }
    if (hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(current_);
        QAccessible::updateAccessibility(&focus);
    }
}

void FolderRowsView::SetHovered(int index) {
    if (index == hovered_) return;
    Repaint(hovered_);
    hovered_ = index;
    Repaint(hovered_);
}

void FolderRowsView::Open(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size()) || !opened) return;
    const auto run = opened;
    run(Row(rows_[static_cast<std::size_t>(index)]));
}

void FolderRowsView::AskMenu(int index, const QPoint& global) {
    if (index < 0 || index >= static_cast<int>(rows_.size()) || !menuAsked) return;
    const auto run = menuAsked;
    run(Row(rows_[static_cast<std::size_t>(index)]), global);
}

QAccessibleInterface* FolderRowsView::AccessibleRow(int index) const {
    if (index < 0 || index >= static_cast<int>(rows_.size())) return nullptr;
    if (accessible_.size() < rows_.size()) accessible_.resize(rows_.size(), 0);
    unsigned& id = accessible_[static_cast<std::size_t>(index)];
    if (!id) id = QAccessible::registerAccessibleInterface(new RowAccessible(const_cast<FolderRowsView*>(this), index));
    return QAccessible::accessibleInterface(id);
}

bool FolderRowsView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = RowAt(help->pos());
        if (index < 0) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), PlainTip(rows_[static_cast<std::size_t>(index)].Label()), this,
                               RowRect(index));
        }
        return true;
    }
    return QWidget::event(event);
}

bool FolderRowsView::eventFilter(QObject* watched, QEvent* event) {
    // A face dressed again (another theme, another size): the rows follow it.
    switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::PaletteChange:
            updateGeometry();
            update();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void FolderRowsView::PaintRow(QPainter& painter, int index) {
    const Row& row = rows_[static_cast<std::size_t>(index)];
    const bool hovered = index == hovered_;
    const Face kind = index == drop_ ? Drop : row.Active ? (hovered ? ActiveHover : Active) : (hovered ? Hover : Plain);
    QPushButton* face = faces_[static_cast<std::size_t>(kind)];
    painter.setOpacity(index == faded_ ? 0.48 : 1.0);
    QStyleOptionButton option;
    option.initFrom(face);
    option.rect = RowRect(index);
    option.features = QStyleOptionButton::Flat;
    option.state = QStyle::State_Enabled;
    if (isActiveWindow()) option.state |= QStyle::State_Active;
    if (hovered) option.state |= QStyle::State_MouseOver;
    if (hovered && index == pressed_) option.state |= QStyle::State_Sunken;
    if (hasFocus() && keyFocus_ && index == current_) option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    // The face the window styles give the button: background, active bar, hover.
    face->style()->drawControl(QStyle::CE_PushButton, &option, &painter, face);
    QRect area = face->style()->subElementRect(QStyle::SE_PushButtonContents, &option, face);
    area.adjust(row.Indent, 0, 0, 0);
    const bool active = kind == Active || kind == ActiveHover;
    const QPixmap glyph = Glyph(row.IconPath, active ? row.ActiveIcon : row.Icon, row.IconSize, devicePixelRatioF());
    painter.drawPixmap(area.left(), area.top() + (area.height() - row.IconSize) / 2, glyph);
    int right = area.right();
    if (!row.Count.isEmpty()) {
        QFont small = face->font();
        small.setPixelSize(13);
        small.setWeight(row.BoldCount ? QFont::DemiBold : QFont::Normal);
        painter.setFont(small);
        const int width = QFontMetrics(small).horizontalAdvance(row.Count);
        painter.setPen(row.CountColor);
        painter.drawText(QRect(right - width + 1, area.top(), width, area.height()), Qt::AlignRight | Qt::AlignVCenter,
                         row.Count);
        right -= width + kGap;
    }
    const int left = area.left() + row.IconSize + kGap;
    painter.setFont(face->font());
    painter.setPen(face->palette().color(QPalette::ButtonText));
    const QRect text(left, area.top(), std::max(0, right - left + 1), area.height());
    // Names come from servers: drawn as plain text, never read as markup.
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(face->font()).elidedText(row.Name, Qt::ElideRight, text.width()));
}

void FolderRowsView::paintEvent(QPaintEvent* event) {
    if (rows_.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int height = RowHeight();
    const int first = std::max(0, event->rect().top() / height);
    const int last = std::min(static_cast<int>(rows_.size()) - 1, event->rect().bottom() / height);
    for (int i = first; i <= last; ++i) PaintRow(painter, i);
}

void FolderRowsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = RowAt(event->position().toPoint());
    keyFocus_ = false;
    SetCurrent(pressed_);
    Repaint(pressed_);
}

void FolderRowsView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const int pressed = pressed_;
    pressed_ = -1;
    Repaint(pressed);
    if (pressed >= 0 && RowAt(event->position().toPoint()) == pressed) Open(pressed);
}

void FolderRowsView::mouseMoveEvent(QMouseEvent* event) {
    SetHovered(RowAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void FolderRowsView::leaveEvent(QEvent* event) {
    SetHovered(-1);
    QWidget::leaveEvent(event);
}

void FolderRowsView::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(rows_.size());
    switch (event->key()) {
        case Qt::Key_Up: SetCurrent(std::max(0, current_ - 1), true); break;
        case Qt::Key_Down: SetCurrent(std::min(count - 1, current_ + 1), true); break;
        case Qt::Key_Home: SetCurrent(0, true); break;
        case Qt::Key_End: SetCurrent(count - 1, true); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: Open(current_); break;
        case Qt::Key_Menu: AskMenu(current_, mapToGlobal(RowRect(current_).center())); break;
        case Qt::Key_F10:
            if (event->modifiers() != Qt::ShiftModifier) return QWidget::keyPressEvent(event);
            AskMenu(current_, mapToGlobal(RowRect(current_).center()));
            break;
        default: return QWidget::keyPressEvent(event);
    }
    if (!keyFocus_) {
        keyFocus_ = true;
        Repaint(current_);
    }
    event->accept();
}

void FolderRowsView::contextMenuEvent(QContextMenuEvent* event) {
    const bool mouse = event->reason() == QContextMenuEvent::Mouse;
    const int index = mouse ? RowAt(event->pos()) : current_;
    if (index < 0) return event->ignore();
    AskMenu(index, mouse ? event->globalPos() : mapToGlobal(RowRect(index).center()));
}

void FolderRowsView::focusInEvent(QFocusEvent* event) {
    keyFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                event->reason() == Qt::ShortcutFocusReason;
    if (current_ < 0 && !rows_.empty()) {
        const auto active = std::find_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.Active; });
        current_ = active == rows_.end() ? 0 : static_cast<int>(active - rows_.begin());
    }
    Repaint(current_);
    QWidget::focusInEvent(event);
}

void FolderRowsView::focusOutEvent(QFocusEvent* event) {
    Repaint(current_);
    QWidget::focusOutEvent(event);
}

}  // namespace tarnwick
