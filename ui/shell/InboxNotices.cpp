// Notices of the window: the queue model decides, the cards in "NoticeStack" draw.
#include "shell/InboxNotices.h"

#include <QBoxLayout>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "diagnostics/DiagnosticLog.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "shell/NoticeCard.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {
constexpr int kNoticeWidth = 420;

// Over the list (and above its page buttons) while the list shows, else along the bottom of the window.
bool Floating(WindowServices& w, const NoticesFeatures& features) {
    const QWidget* left = w.Layout().Part("Left");
    return left && left->isVisible() &&
           (w.Page() == 11 || w.Page() == 12 || (features.composerInline && features.composerInline()));
}

// The cards have no width of their own (their caption is elided): the area gives them one. Over a list
// of fixed width it stays within the list's column, or the column would widen and push the reader's
// controls aside while a card shows.
int AreaWidth(WindowServices& w, const NoticesFeatures& features) {
    int width = std::clamp(w.Surface().width() - 20, 200, kNoticeWidth);
    const QWidget* left = w.Layout().Part("Left");
    if (Floating(w, features) && left->minimumWidth() == left->maximumWidth()) width = std::min(width, left->maximumWidth() - 20);
    return width;
}
// The area grows with the cards up to half the window before it scrolls; whole captions wrap, so the
// stack's height follows the width it gets. The area's outer margin is a style-sheet margin, which Qt
// counts as a frame as wide as its largest side when it sizes the content (a card over the list, 44 px
// above the page buttons, would get 88 px less than the area shows): the stack is held at the width the
// viewport really has.
void FitNoticeArea(WindowServices& w, const NoticesFeatures& features) {
    auto* area = qobject_cast<QScrollArea*>(w.Layout().Part("NoticeArea"));
    QWidget* stack = w.Layout().Part("NoticeStack");
    if (!area) return;
    area->setFixedWidth(AreaWidth(w, features));
    if (!stack) return;
    const QMargins m = area->contentsMargins();
    const int cap = std::max(60, w.Surface().height() / 2);
    QLayout* box = stack->layout();
    auto heightAt = [&](int width) {
        return box && box->hasHeightForWidth() ? box->totalHeightForWidth(width) : stack->sizeHint().height();
    };
    int inner = AreaWidth(w, features) - m.left() - m.right();
    int height = heightAt(inner);
    if (height + m.top() + m.bottom() > cap) {
        // The cards scroll: the scroll bar takes its width from them.
        inner -= area->verticalScrollBar()->sizeHint().width();
        height = heightAt(inner);
    }
    stack->setMinimumWidth(std::max(0, inner));
    area->setFixedHeight(std::min(height + m.top() + m.bottom(), cap));
}
}  // namespace

InboxNotices::InboxNotices(WindowServices& window, NoticesFeatures features)
    : window_(window), features_(std::move(features)) {
    WindowServices& w = window_;
    notices_ = std::make_unique<NoticeQueue>(NoticeQueue::Hooks{
        .Now = [] { return static_cast<std::int64_t>(QDeadlineTimer::current().deadline()); },
        .Log =
            [&w](const std::string& event, const std::string& member, int line, const std::string& text) {
                w.Log().Diagnostic(event + " member=" + member + " line=" + std::to_string(line), nullptr,
                                   std::string_view(text));
            },
        .SendCaption = [&w](long long s) { return FormatText(w.Language(), "Envoi dans {0} s", s); },
        .CancellingCaption = [&w] { return T(w.Language(), "Annulation…"); },
        // The send and trash delays belong to the composer and the reader: they hear the decision.
        .FinishSendDelay =
            [this](bool undo) {
                notices_->Dismiss(std::exchange(notices_->PendingSendUndo, nullptr));
                if (auto decided = std::exchange(sendDelayDone, nullptr)) decided(undo);
            },
        .FinishTrashDelay =
            [this](bool undo) {
                notices_->Dismiss(std::exchange(notices_->PendingTrashUndo, nullptr));
                if (auto decided = std::exchange(trashDelayDone, nullptr)) decided(undo);
            },
        .SendDelayMs = [this] { return sendDelayMs; },
        .Changed = [this] { SyncNoticeCards(); },
    });
    notices_->SetWindowHeight(w.Surface().height());
    QObject::connect(&features_.timer, &QTimer::timeout, &w.Surface(), [this] { TickNotices(); });
}

InboxNotices::~InboxNotices() = default;

void InboxNotices::Notify(const std::string& text, bool error, std::source_location caller) {
    notices_->Notify(text, error, DiagnosticLog::MemberName(caller), static_cast<int>(caller.line()));
}

void InboxNotices::Tell(const std::string& text, std::source_location caller) { Notify(text, true, caller); }

void InboxNotices::TellUntilNextTry(const std::string& text, std::source_location caller) {
    EndTry();
    Notify(text, true, caller);
    for (const NoticeRef& notice : Notices())
        if (notice->Kind == kNoticeError && notice->Caption == text && !notice->Whole) {
            notice->Whole = true;
            notice->Total = notice->Remaining = 0;
            held_.push_back(notice);
        }
    SyncNoticeCards();
}

void InboxNotices::EndTry() {
    for (const NoticeRef& notice : std::exchange(held_, {})) DismissNotice(notice);
}

NoticeRef InboxNotices::EnqueueNotice(const std::string& caption, int kind, std::function<void()> cancel) {
    return notices_->Enqueue(caption, kind, std::move(cancel));
}

void InboxNotices::DismissNotice(const NoticeRef& card) { notices_->Dismiss(card); }
void InboxNotices::UndoNotice(const NoticeRef& card) { notices_->Undo(card); }
void InboxNotices::TickNotices() { notices_->Tick(); }

void InboxNotices::FillNotices() {
    notices_->SetWindowHeight(window_.Surface().height());
    notices_->Fill();
}

void InboxNotices::RemoveNotice(const NoticeRef& card) {
    notices_->Remove(card);
    SyncNoticeCards();
}

NoticeCard* InboxNotices::CardOf(const NoticeRef& notice) const {
    for (NoticeCard* card : cards_)
        if (card->notice() == notice) return card;
    return nullptr;
}

void InboxNotices::SyncNoticeCards() {
    WindowServices& w = window_;
    QWidget* stack = w.Layout().Part("NoticeStack");
    QWidget* area = w.Layout().Part("NoticeArea");
    const auto& visible = notices_->Visible();
    // Cards whose notice left the visible list go; new ones are made; all stand in list order.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (std::find(visible.begin(), visible.end(), (*it)->notice()) == visible.end()) {
            (*it)->hide();
            (*it)->deleteLater();
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<NoticeCard*> ordered;
    for (const auto& notice : visible) {
        NoticeCard* card = CardOf(notice);
        if (card == nullptr) {
            NoticeCard::Texts texts{[&w](const char* s) { return w.T(s); }, w.Language() == 1};
            card = new NoticeCard(notice, texts, w.dark(), stack);
            QObject::connect(card, &NoticeCard::CloseClicked, &w.Surface(), [this, notice] { notices_->Close(notice); });
            QObject::connect(card, &NoticeCard::ExtraClicked, &w.Surface(), [this, notice] {
                // The update card's "À propos" leaves the card for the about page, which the router shows.
                if (notice->Kind == kNoticeUpdate) {
                    DismissNotice(notice);
                    QTimer::singleShot(0, &window_.Surface(), [this] { window_.Go(pages::kAbout); });
                } else {
                    UndoNotice(notice);
                }
            });
        }
        ordered.push_back(card);
    }
    cards_ = ordered;
    if (auto* box = stack ? qobject_cast<QBoxLayout*>(stack->layout()) : nullptr)
        for (std::size_t i = 0; i < cards_.size(); ++i) box->insertWidget(static_cast<int>(i), cards_[i]);
    for (NoticeCard* card : cards_) {
        card->show();
        card->Sync();
    }
    if (area) {
        FitNoticeArea(w, features_);
        area->setVisible(!visible.empty());
    }
    if (notices_->TimerRunning() && !features_.timer.isActive()) features_.timer.start();
    if (!notices_->TimerRunning() && features_.timer.isActive()) features_.timer.stop();
}

void InboxNotices::PositionNotices() {
    WindowServices& w = window_;
    QWidget* area = w.Layout().Part("NoticeArea");
    QWidget* pagination = w.Layout().Part("Pagination");
    if (!area || !area->parentWidget()) return;
    auto* grid = qobject_cast<QGridLayout*>(area->parentWidget()->layout());
    if (!grid) return;
    const bool floating = Floating(w, features_);
    area->setFixedWidth(AreaWidth(w, features_));
    int bottom = 4;
    if (floating && pagination) {
        const QMargins m = pagination->contentsMargins();
        bottom = pagination->height() + m.top() + m.bottom() + 6;
    }
    const int index = grid->indexOf(area);
    int row = 0, column = 1, rows = 1, columns = 1;
    if (index >= 0) grid->getItemPosition(index, &row, &column, &rows, &columns);
    const int wantRow = floating ? 1 : 2, wantSpan = floating ? 1 : 2;
    if (index < 0 || row != wantRow || columns != wantSpan) {
        grid->removeWidget(area);
        grid->addWidget(area, wantRow, column, 1, wantSpan, Qt::AlignHCenter | Qt::AlignBottom);
    }
    const QString margin = QStringLiteral("Margin=10,4,10,%1").arg(bottom);
    QString local = area->property(WidgetStyler::LocalProperty).toString();
    static const QRegularExpression oldMargin(QStringLiteral("Margin=[^;]*"));
    local = local.contains(oldMargin) ? local.replace(oldMargin, margin) : (local.isEmpty() ? margin : local + ";" + margin);
    if (local != area->property(WidgetStyler::LocalProperty).toString()) {
        area->setProperty(WidgetStyler::LocalProperty, local);
        w.Layout().Styles().Restyle(area);
    }
    FitNoticeArea(w, features_);
}

InboxNotices::MailActivityScope::MailActivityScope(InboxNotices& window, const std::string& caption,
                                                   std::function<void()> cancel)
    : alive_(&window.window_.Surface()), window_(&window),
      card_(window.EnqueueNotice(caption, kNoticeProgress, std::move(cancel))) {}

void InboxNotices::MailActivityScope::Update(const std::string& caption, bool known, double value) {
    if (!card_ || !alive_) return;
    card_->Caption = caption;
    card_->Indeterminate = !known;
    card_->Progress = value;
    window_->SyncNoticeCards();
}

void InboxNotices::MailActivityScope::Dispose() {
    if (card_ && alive_) window_->DismissNotice(card_);
    card_.reset();
}

}  // namespace tarnwick
