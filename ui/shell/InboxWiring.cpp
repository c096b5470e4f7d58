// The wiring table of the window: which control of the skeleton runs which handler. Handlers of features
// still to come (the message list, the reader, the calendar) are wired where those features land.
#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>

#include "layout/Skeleton.h"
#include "shell/Inbox.h"

namespace tarnwick {
namespace {

// Runs `handler` for the events of one type that reach a control.
class EventHook : public QObject {
public:
    EventHook(QWidget* control, QEvent::Type type, std::function<bool(QEvent*)> handler)
        : QObject(control), type_(type), handler_(std::move(handler)) {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == type_ && handler_(event); }

private:
    QEvent::Type type_;
    std::function<bool(QEvent*)> handler_;
};

void OnEvent(QWidget* control, QEvent::Type type, std::function<bool(QEvent*)> handler) {
    if (control) new EventHook(control, type, std::move(handler));
}

void OnResize(QWidget* control, std::function<void()> handler) {
    OnEvent(control, QEvent::Resize, [handler = std::move(handler)](QEvent*) {
        handler();
        return false;
    });
}

void OnClick(QWidget* control, QObject* context, std::function<void()> handler) {
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        QObject::connect(button, &QAbstractButton::clicked, context, std::move(handler));
}

bool ListPage(int page) { return page == 11 || page == 12; }

}  // namespace

void Inbox::Wire() {
    Skeleton& ui = *skeleton_;

    OnResize(ui.Part("Pagination"), [this] { PositionNotices(); });
    // The letter's margins follow the reader's own width, which the grid settles after the window's.
    OnResize(ui.Part("ReadingGrid"), [this] { LayoutLetter(); });

    // The search box follows its slot up to 620; the shortcut hint needs 300 to fit beside the text. The
    // slot's own minimum stays at 1, or the box's width would hold the slot (and the window) at it.
    QWidget* slot = ui.Part("SearchSlot");
    if (slot) slot->setMinimumWidth(1);
    OnResize(slot, [this, slot] {
        if (QWidget* box = skeleton_->Part("SearchBox")) box->setFixedWidth(std::min(slot->width(), 620));
        if (QWidget* hint = skeleton_->Part("Shortcut")) hint->setVisible(slot->width() >= 300);
    });

    auto* query = ui.Part<QLineEdit>("Query");
    // While the field has focus the account column keeps its width, so the search box does not jump.
    auto accountColumn = [this]() -> QWidget* {
        QWidget* row = skeleton_->Part("SearchRow");
        auto* grid = row ? qobject_cast<QGridLayout*>(row->layout()) : nullptr;
        QLayoutItem* item = grid ? grid->itemAtPosition(0, 1) : nullptr;
        return item ? item->widget() : nullptr;
    };
    OnEvent(query, QEvent::FocusIn, [this, accountColumn](QEvent*) {
        QWidget* account = skeleton_->Part("TopAccount");
        QWidget* column = accountColumn();
        if (account && column && account->isVisible() && account->width() > 0) column->setFixedWidth(account->width());
        return false;
    });
    OnEvent(query, QEvent::FocusOut, [accountColumn](QEvent*) {
        if (QWidget* column = accountColumn()) {
            column->setMinimumWidth(0);
            column->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        return false;
    });
    if (query) {
        connect(query, &QLineEdit::textChanged, this, [this] { SearchTextChanged(); });
        connect(query, &QLineEdit::returnPressed, this, [this] { Search(); });
    }
    connect(&searchTimer, &QTimer::timeout, this, [this] {
        if (searchPause_.Elapsed(StartFinished() && ListPage(Page()))) Search();
    });
    OnClick(ui.Part("Find"), this, [this] { Search(); });

    for (const char* name : {"ListAgenda", "ToggleAgenda", "FoldAgenda"})
        OnClick(ui.Part(name), this, [this] { ToggleUpcoming(); });
}

void Inbox::SearchTextChanged() {
    searchTimer.stop();
    auto* query = skeleton_->Part<QLineEdit>("Query");
    if (query && searchPause_.Changed(query->text(), StartFinished() && ListPage(Page()))) searchTimer.start();
}

void Inbox::Search() {
    auto* query = skeleton_->Part<QLineEdit>("Query");
    const QString text = query ? query->text().trimmed() : QString();
    searchTimer.stop();
    searchPause_.Searched(text);
    if (searchRunner) searchRunner(text);
}

void Inbox::ClearQuery() {
    searchTimer.stop();
    if (auto* query = skeleton_->Part<QLineEdit>("Query")) {
        const QSignalBlocker quiet(query);
        query->clear();
    }
    searchPause_.Searched(QString());
}

void Inbox::ToggleUpcoming() {
    if (QWidget* pane = skeleton_->Part("UpcomingPane")) pane->setVisible(pane->isHidden());
}

}  // namespace tarnwick
