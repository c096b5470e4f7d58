// Notices of the window: the queue model drives, the cards in "NoticeStack" draw.
#include <QBoxLayout>
#include <QLayout>

#include "layout/Skeleton.h"
#include "shell/DiagnosticLog.h"
#include "shell/Inbox.h"
#include "shell/NoticeCard.h"
#include "shell/Texts.h"

namespace tarnwick {

void Inbox::Notify(const std::string& text, bool error, std::source_location caller) {
    notices_->Notify(text, error, DiagnosticLog::MemberName(caller), static_cast<int>(caller.line()));
}

void Inbox::Tell(const std::string& text, std::source_location caller) { Notify(text, true, caller); }

NoticeRef Inbox::EnqueueNotice(const std::string& caption, int kind, std::function<void()> cancel) {
    return notices_->Enqueue(caption, kind, std::move(cancel));
}

void Inbox::DismissNotice(const NoticeRef& card) { notices_->Dismiss(card); }
void Inbox::UndoNotice(const NoticeRef& card) { notices_->Undo(card); }
void Inbox::TickNotices() { notices_->Tick(); }

void Inbox::SyncNoticeCards() {
    QWidget* stack = skeleton_->Part("NoticeStack");
    QWidget* area = skeleton_->Part("NoticeArea");
    const auto& visible = notices_->Visible();
    // Cards whose notice left the visible list go; new ones are made in list order.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (std::find(visible.begin(), visible.end(), (*it)->notice()) == visible.end()) {
            (*it)->deleteLater();
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<NoticeCard*> ordered;
    for (const auto& notice : visible) {
        auto found = std::find_if(cards_.begin(), cards_.end(), [&](NoticeCard* c) { return c->notice() == notice; });
        NoticeCard* card = found != cards_.end() ? *found : nullptr;
        if (card == nullptr) {
            NoticeCard::Texts texts{[this](const char* s) { return T(s); }, language_ == 1};
            card = new NoticeCard(notice, texts, dark(), stack);
            connect(card, &NoticeCard::CloseClicked, this, [this, notice] { notices_->Close(notice); });
            connect(card, &NoticeCard::ExtraClicked, this, [this, notice] {
                if (notice->Kind == kNoticeUpdate) DismissNotice(notice);
                else UndoNotice(notice);
            });
        }
        ordered.push_back(card);
    }
    cards_ = ordered;
    if (stack && stack->layout()) {
        auto* box = qobject_cast<QBoxLayout*>(stack->layout());
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            if (box) box->insertWidget(static_cast<int>(i), cards_[i]);
            else stack->layout()->addWidget(cards_[i]);
        }
    }
    for (NoticeCard* card : cards_) {
        card->show();
        card->Sync();
    }
    if (area) area->setVisible(!visible.empty());
    if (notices_->TimerRunning() && !noticeTimer.isActive()) noticeTimer.start();
    if (!notices_->TimerRunning() && noticeTimer.isActive()) noticeTimer.stop();
}

Inbox::MailActivityScope::MailActivityScope(Inbox& window, const std::string& caption, std::function<void()> cancel)
    : window_(&window), card_(window.EnqueueNotice(caption, kNoticeProgress, std::move(cancel))) {}

void Inbox::MailActivityScope::Update(const std::string& caption, bool known, double value) {
    if (!card_) return;
    card_->Caption = caption;
    card_->Indeterminate = !known;
    card_->Progress = value;
    if (window_) window_->SyncNoticeCards();
}

void Inbox::MailActivityScope::Dispose() {
    if (card_ && window_) window_->DismissNotice(card_);
    card_.reset();
}

}  // namespace tarnwick
