#include "columns/InboxColumns.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <source_location>

#include "base/Errors.h"
#include "base/Files.h"
#include "keys/ProfileFile.h"
#include "layout/Skeleton.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"

namespace tarnwick {
namespace {

// Puts the handles back over their borders whenever a column moves or changes size.
class FollowColumns : public QObject {
public:
    FollowColumns(QObject* parent, std::function<void()> follow) : QObject(parent), follow_(std::move(follow)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show || type == QEvent::Hide) follow_();
        return false;
    }

private:
    std::function<void()> follow_;
};

constexpr const char* kFileName = "column-widths.txt";
constexpr const char* kPurpose = "columns";

}  // namespace

ColumnHandle::ColumnHandle(int index, QWidget* parent) : QWidget(parent), index_(index) {
    setObjectName(QStringLiteral("ColumnHandle%1").arg(index));
    setFixedWidth(8);
    setCursor(Qt::SizeHorCursor);
    setAttribute(Qt::WA_Hover);
    hide();
}

void ColumnHandle::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void ColumnHandle::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void ColumnHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    event->accept();
    dragging_ = true;
    startX_ = event->globalPosition().x();
    startWidth_ = current ? current() : 0;
}

void ColumnHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const double moved = event->globalPosition().x() - startX_;
    // The agenda's handle sits on its left edge: moving left widens it.
    const double width = startWidth_ + (index_ == 2 ? -moved : moved);
    if (resize) resize(std::max(width, 1.0));
}

void ColumnHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    hover_ = rect().contains(event->position().toPoint());
    update();
    if (finished) finished();
}

void ColumnHandle::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    event->accept();
    dragging_ = false;
    if (reset) reset();
}

void ColumnHandle::paintEvent(QPaintEvent*) {
    if (!hover_ && !dragging_) return;  // transparent at rest
    QPainter painter(this);
    if (accent) painter.fillRect(rect(), accent());
}

InboxColumns::InboxColumns(WindowServices& window, ColumnsFeatures features)
    : window_(window), features_(std::move(features)) {}

InboxColumns::~InboxColumns() = default;

ColumnLayoutState InboxColumns::LayoutState() const {
    const WindowServices& w = window_;
    QWidget* upcoming = w.Layout().Part("UpcomingPane");
    const bool agenda = upcoming && !upcoming->isHidden();
    return {.Width = static_cast<double>(window_.Surface().width()),
            .Page = w.Page(),
            .FixedSidebar = features_.fixedSidebar(),
            .SeparateReader = features_.separateReader(),
            .UpcomingShown = agenda,
            .AgendaVisible = agenda};
}

QWidget* InboxColumns::ColumnPanel(int index) const {
    static constexpr const char* names[] = {"SideBar", "Left", "UpcomingPane"};
    return window_.Layout().Part(names[index]);
}

void InboxColumns::SetupColumnHandles() {
    WindowServices& w = window_;
    const auto path = w.ProfileDirectory() / kFileName;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        // An unreadable or foreign file only costs the user their widths.
        try {
            const std::string text = ProfileFile::ReadSetting(kPurpose, path, ProfileFile::IntegerFields('\n', 3));
            widths_ = ColumnWidths::FromText(text);
        } catch (const Exception&) {
            widths_ = {};
        } catch (const std::filesystem::filesystem_error&) {
            widths_ = {};
        }
    }

    // A failed save is reported as this method's, wherever the drag ends.
    save_ = [this, site = std::source_location::current()] {
        WindowServices& window = window_;
        if (!window.StoreBound()) return;  // the demonstration keeps its widths in memory only
        const auto failed = [&] {
            window.Tell(window.T("Impossible d’enregistrer les réglages sur ce PC.").toStdString(), site);
        };
        try {
            WriteAtomic(window.ProfileDirectory() / kFileName, ProfileFile::Protect(kPurpose, widths_.Text()));
        } catch (const IOException&) {
            failed();
        } catch (const UnauthorizedAccessException&) {
            failed();
        } catch (const std::filesystem::filesystem_error&) {
            failed();
        }
    };

    QWidget* panels = w.Layout().Part("Panels");
    for (int index = 0; index < 3; ++index) {
        auto* handle = new ColumnHandle(index, panels);
        handle->current = [this, index] { return widths_.Effective(index, LayoutState()); };
        handle->resize = [this, index](double width) {
            widths_.Store(index, width);
            widths_.Store(index, widths_.Effective(index, LayoutState()));
            features_.layoutPanels();
        };
        handle->reset = [this, index] {
            widths_.Store(index, 0);
            features_.layoutPanels();
            save_();
        };
        handle->finished = [this] { save_(); };
        handle->accent = [this] { return window_.Paint("Accent"); };
        handles_[static_cast<std::size_t>(index)] = handle;
    }
    follow_ = new FollowColumns(panels, [this] { UpdateColumnHandles(); });
    for (QWidget* watched : {panels, ColumnPanel(0), ColumnPanel(1), ColumnPanel(2)})
        if (watched) watched->installEventFilter(follow_);
}

void InboxColumns::EndColumnHandles() {
    delete std::exchange(follow_, nullptr);
    handles_ = {};
}

void InboxColumns::SaveColumnWidths() {
    if (save_) save_();
}

void InboxColumns::ApplyColumnWidths() {
    WindowServices& w = window_;
    QWidget* panels = w.Layout().Part("Panels");
    auto* grid = panels ? qobject_cast<QGridLayout*>(panels->layout()) : nullptr;
    if (!grid) return;
    const ColumnLayoutState state = LayoutState();
    const auto apply = [&](int index, int column, double width) {
        QWidget* panel = ColumnPanel(index);
        if (!panel || width <= 0) return;
        const int pixels = static_cast<int>(std::lround(width));
        panel->setFixedWidth(pixels);
        grid->setColumnMinimumWidth(column, panel->isHidden() ? 0 : pixels);
    };
    apply(0, 0, widths_.SideWidth(state));
    if (features_.separateReader()) {
        // The list alone fills the window; its stored width waits for the list beside the reader.
        if (QWidget* list = ColumnPanel(1)) {
            list->setMinimumWidth(0);
            list->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        grid->setColumnMinimumWidth(1, 0);
    } else {
        apply(1, 1, widths_.MailListWidth(state));
    }
    apply(2, 3, widths_.AgendaWidth(state));
}

void InboxColumns::UpdateColumnHandles() {
    if (std::any_of(handles_.begin(), handles_.end(), [](ColumnHandle* h) { return h == nullptr; })) return;
    WindowServices& w = window_;
    const int page = w.Page();
    QWidget* side = ColumnPanel(0);
    QWidget* list = ColumnPanel(1);
    QWidget* agenda = ColumnPanel(2);
    const bool sideShown = side && !side->isHidden() && !features_.pages.Router().DrawerOpen() && SideWidth() > 0;
    bool listShown = false;
    if (features_.composerInline()) listShown = true;
    else if (w.Narrow()) listShown = false;
    else listShown = (PageRouter::ListPage(page) && !features_.listReplaced()) || (page == pages::kContacts && contactListGrid && contactListGrid());
    const bool agendaShown = agenda && !agenda->isHidden();

    QWidget* panels = w.Layout().Part("Panels");
    const int height = panels ? panels->height() : 0;
    // Each handle straddles its border by 4 pixels on either side.
    const auto place = [&](ColumnHandle* handle, bool shown, int border, int top) {
        handle->setVisible(shown);
        if (!shown) return;
        handle->setGeometry(border - 4, top, 8, std::max(0, height - top));
        handle->raise();
    };
    place(handles_[0], sideShown, side ? side->geometry().right() + 1 : 0, 0);
    place(handles_[1], listShown && list, list ? list->geometry().right() + 1 : 0, list ? list->geometry().top() : 0);
    place(handles_[2], agendaShown, agenda ? agenda->geometry().left() : 0, 0);
}

}  // namespace tarnwick
