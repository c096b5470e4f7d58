// The wiring table of the window: which control of the skeleton runs which handler. The list, the reader
// and the page router wire their own controls where they are built; actions of features still to come
// are reached through `readerActions`.
#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>

#include "calendar/InboxCalendar.h"
#include "layout/Skeleton.h"
#include "shell/InboxNotices.h"
#include "reader/InboxReader.h"
#include "list/InboxList.h"
#include "setup/InboxSetup.h"
#include "shell/Inbox.h"
#include "shell/PageRouter.h"
#include "start/InboxStart.h"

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

// The keys that move through the rows and so start the read-mark wait of the row they reach.
bool MovesThroughRows(int key) {
    return key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End || key == Qt::Key_Home ||
           key == Qt::Key_Up || key == Qt::Key_Down;
}

}  // namespace

void Inbox::FitShortcutHint() {
    QWidget* hint = skeleton_->Part("Shortcut");
    QWidget* slot = skeleton_->Part("SearchSlot");
    QWidget* counter = skeleton_->Part("MatchTools");
    // 300 fits the hint beside the placeholder.
    if (hint && slot) hint->setVisible(slot->width() >= 300 && (!counter || counter->isHidden()));
}

void Inbox::Wire() {
    Skeleton& ui = *skeleton_;

    OnResize(ui.Part("Pagination"), [this] { notices_->PositionNotices(); });
    // The letter's margins follow the reader's own width, which the grid settles after the window's.
    OnResize(ui.Part("ReadingGrid"), [this] { LayoutLetter(); });

    // The search box follows its slot up to 620. The slot's own minimum stays at 1, or the box's width
    // would hold the slot (and the window) at it; nor does the slot ask for the box's width, or the list's
    // column would keep the 620 the box had while the header spanned the reader's column too.
    QWidget* slot = ui.Part("SearchSlot");
    if (slot) {
        slot->setMinimumWidth(1);
        QSizePolicy policy = slot->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        slot->setSizePolicy(policy);
    }
    OnResize(slot, [this, slot] {
        if (QWidget* box = skeleton_->Part("SearchBox")) box->setFixedWidth(std::min(slot->width(), 620));
        FitShortcutHint();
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
        if (searchPause_.Elapsed(start_->StartFinished() && ListPage(Page()))) Search();
    });
    OnClick(ui.Part("Find"), this, [this] { Search(); });

    for (const char* name : {"ListAgenda", "ToggleAgenda", "FoldAgenda"})
        OnClick(ui.Part(name), this, [this] { ToggleUpcoming(); });

    if (auto* rows = ui.Part<QListView>("Rows")) {
        connect(rows, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
            if (index.isValid()) OpenSelected();
        });
        OnEvent(rows, QEvent::KeyRelease, [this](QEvent* event) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
            if (enter && SeparateReader() && !Router().Reading())
                OpenSelected();
            else if (enter || MovesThroughRows(key))
                reader_->BeginReading();
            return false;
        });
    }

    // The reader: the recipient line, the badges over the body, the remote images and the demonstration's
    // HTML view (the text and document switch is the reader's own).
    if (QWidget* first = ui.Part("FirstAudience"))
        OnClick(first, this, [this, first] {
            if (readerActions.OpenAudience) readerActions.OpenAudience(first);
        });
    OnResize(ui.Part("Body"), [this] {
        if (readerActions.PositionBodyNumbers) readerActions.PositionBodyNumbers();
    });
    OnClick(ui.Part("RemoteImages"), this, [this] { RemoteImagesClicked(); });
    OnClick(ui.Part("Html"), this, [this] { reader_->RenderHtml(); });
}

void Inbox::OpenSelected() {
    if (list_->ListAdjusting() || (list_->listHooks.Marking && list_->listHooks.Marking())) return;
    const std::optional<Header> row = setup_->SelectedRow();
    if (row && row->Folder == FolderSlot::Drafts) {
        // A draft kept on an IMAP server is edited again; the demonstration's drafts open a reply.
        if (row->Real && row->Mailbox && !row->Mailbox->Pop) {
            if (setup_->resume) setup_->resume(*row);
            return;
        }
        if (!row->Real && DemoMode()) {
            if (setup_->edit) setup_->edit(row, "Répondre");
            return;
        }
    }
    const bool wasOpen = Router().Reading();
    if (row && !wasOpen && SeparateReader()) {
        // The message takes the list's place, and the keys go to it.
        // The page change cleared the reader's document: the message loads again (from the store).
        Go(pages::kMessage);
        list_->Show(*row);
        if (QWidget* reader = skeleton_->Part("Reader")) reader->setFocus(Qt::OtherFocusReason);
    } else {
        Router().SetReading(row.has_value());
        LayoutPanels();
    }
    reader_->BeginReading();
}

void Inbox::RemoteImagesClicked() {
    Skeleton& ui = *skeleton_;
    const QWidget* label = ui.Part("ImageLabel");
    if (label && label->isHidden()) {
        // Every image is in: the button offers the image rules of the chevron beside it.
        auto* rule = ui.Part<QPushButton>("ImageRule");
        QWidget* images = ui.Part("RemoteImages");
        if (rule && rule->menu() && images) rule->menu()->popup(images->mapToGlobal(QPoint(0, images->height())));
        return;
    }
    if (readerActions.ShowImages) readerActions.ShowImages();
}

void Inbox::SearchTextChanged() {
    searchTimer.stop();
    auto* query = skeleton_->Part<QLineEdit>("Query");
    if (query && searchPause_.Changed(query->text(), start_->StartFinished() && ListPage(Page())))
        searchTimer.start();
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

void Inbox::ToggleUpcoming() { calendar_->ToggleUpcoming(); }

}  // namespace tarnwick
