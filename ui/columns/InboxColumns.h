#pragma once
// The window's three resizable columns: their widths (ColumnWidths), the splitter handles that drag them,
// and the file "column-widths.txt" in the profile directory that keeps what the user dragged. The file
// is read once when the window is built and written after a drag or a reset; the demonstration never
// writes it. UI thread only: the file is small and written at once from the pointer handlers.
#include <QWidget>
#include <array>
#include <functional>

#include "columns/ColumnWidths.h"

namespace tarnwick {

class PagesView;
class WindowServices;

// An 8-pixel strip over a column border: the pointer drags the column's width, a double click resets it.
class ColumnHandle : public QWidget {
    Q_OBJECT
public:
    ColumnHandle(int index, QWidget* parent);
    int Index() const { return index_; }
    bool Dragging() const { return dragging_; }

    // Width of the column when the drag starts, the new width asked for, then the width it clamps to.
    std::function<double()> current;
    std::function<void(double)> resize;
    std::function<void()> reset, finished;
    std::function<QColor()> accent;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    int index_;
    bool hover_ = false, dragging_ = false;
    double startX_ = 0, startWidth_ = 0;
};

// What the columns need of the window's panel layout: the router (its drawer), whether the side bar is
// fixed, the reader takes the list's place, the reading layout replaces the list or the composer stands
// beside it, and the layout of the panels again after a width changed.
struct ColumnsFeatures {
    PagesView& pages;
    std::function<bool()> fixedSidebar, separateReader, listReplaced, composerInline;
    std::function<void()> layoutPanels;
};

class InboxColumns {
public:
    // Made once by the window before the panels are first laid out; the handles come with
    // `SetupColumnHandles`.
    InboxColumns(WindowServices& window, ColumnsFeatures features);
    InboxColumns(const InboxColumns&) = delete;
    InboxColumns& operator=(const InboxColumns&) = delete;
    ~InboxColumns();

    double SideWidth() const { return widths_.SideWidth(LayoutState()); }
    double AgendaWidth() const { return widths_.AgendaWidth(LayoutState()); }
    double MailListWidth() const { return widths_.MailListWidth(LayoutState()); }
    ColumnWidths& Widths() { return widths_; }
    const std::array<ColumnHandle*, 3>& Handles() const { return handles_; }

    // Reads the file and creates the three handles (once, while the window is built).
    void SetupColumnHandles();
    // The window is going: the handles stop following the columns (the window's destructor calls it).
    void EndColumnHandles();
    // Shows or hides each handle for the current layout and puts it over its column's border.
    void UpdateColumnHandles();
    // Gives the panels the widths of the current layout (the panel layout calls it).
    void ApplyColumnWidths();
    // Writes the stored widths to the file; only with a bound profile store.
    void SaveColumnWidths();
    // Whether the contacts page shows its list grid (the contacts page tells).
    std::function<bool()> contactListGrid;

private:
    ColumnLayoutState LayoutState() const;
    QWidget* ColumnPanel(int index) const;

    WindowServices& window_;
    ColumnsFeatures features_;
    ColumnWidths widths_;
    std::array<ColumnHandle*, 3> handles_{};
    std::function<void()> save_;
    QObject* follow_ = nullptr;
};

}  // namespace tarnwick
