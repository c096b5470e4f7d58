#include "shell/NoticeQueue.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

double Lifetime(int kind, double sendDelay) {
    switch (kind) {
        case kNoticeInfo: return 4000;
        case kNoticeError:
        case kNoticeTrashUndo:
        case kNoticeUpdate: return 6000;
        case kNoticeSendUndo: return sendDelay;
        default: return 0;
    }
}

void Erase(std::vector<NoticeRef>& list, const NoticeRef& card) {
    list.erase(std::remove(list.begin(), list.end(), card), list.end());
}

}  // namespace

int NoticeQueue::Limit(double windowHeight) {
    const int n = static_cast<int>((windowHeight * 0.25 - 5) / 40);
    if (n <= 0) return 1;
    return n <= 5 ? n : 5;
}

void NoticeQueue::Notify(const std::string& text, bool error, const std::string& member, int line) {
    if (Blank(text)) return;
    const int kind = error ? kNoticeError : kNoticeInfo;
    bool repeat = false;
    for (const auto& card : Notices())
        if (card->Kind == kind && card->Caption == text) repeat = true;
    std::string event = error ? "banner.error" : "banner.info";
    if (repeat) event += ".repeat";
    // The new-mail notice names senders and subjects: they stay out of the log.
    if (hooks_.Log) hooks_.Log(event, member, line, member == "ShowArrival" ? "Nouveau courrier" : text);
    if (!repeat) Enqueue(text, kind);
}

NoticeRef NoticeQueue::Enqueue(const std::string& caption, int kind, std::function<void()> cancel) {
    auto card = std::make_shared<Notice>();
    card->Kind = kind;
    card->Caption = caption;
    card->Cancel = std::move(cancel);
    card->Total = card->Remaining = Lifetime(kind, hooks_.SendDelayMs ? hooks_.SendDelayMs() : 0);
    card->Indeterminate = kind == kNoticeProgress;
    if (kind == kNoticeTrashUndo || kind == kNoticeSendUndo) {
        // Undo offers jump the queue: they must be reachable at once.
        if (static_cast<int>(visible_.size()) >= NoticeLimit()) Displace();
        waiting_.insert(waiting_.begin(), card);
    } else {
        waiting_.push_back(card);
    }
    Fill();
    return card;
}

NoticeRef NoticeQueue::Displaceable() const {
    for (auto it = visible_.rbegin(); it != visible_.rend(); ++it)
        if (*it != PendingSendUndo && *it != PendingTrashUndo) return *it;
    return visible_.empty() ? nullptr : visible_.front();
}

void NoticeQueue::Displace() {
    NoticeRef card = Displaceable();
    if (!card) return;
    Remove(card);
    if (!card->Dismissing) waiting_.insert(waiting_.begin(), card);
}

void NoticeQueue::Fill() {
    while (static_cast<int>(visible_.size()) > NoticeLimit()) Displace();
    while (static_cast<int>(visible_.size()) < NoticeLimit() && !waiting_.empty()) {
        NoticeRef card = waiting_.front();
        waiting_.erase(waiting_.begin());
        card->LastTick = hooks_.Now();
        visible_.push_back(card);
    }
    timer_ = !visible_.empty();
    if (hooks_.Changed) hooks_.Changed();
}

void NoticeQueue::Remove(const NoticeRef& card) {
    Erase(waiting_, card);
    Erase(visible_, card);
}

void NoticeQueue::Dismiss(const NoticeRef& card) {
    if (!card || card->Dismissing) return;
    if (card == PendingSendUndo) {
        if (hooks_.FinishSendDelay) hooks_.FinishSendDelay(false);
        return;
    }
    if (card == PendingTrashUndo) {
        if (hooks_.FinishTrashDelay) hooks_.FinishTrashDelay(false);
        return;
    }
    if (std::find(waiting_.begin(), waiting_.end(), card) != waiting_.end()) {
        Erase(waiting_, card);
        return;
    }
    card->Dismissing = true;
    card->DismissalStart = hooks_.Now();
    card->CollapseHeight = card->Height;
    card->Enabled = false;
    if (hooks_.Changed) hooks_.Changed();
}

void NoticeQueue::Undo(const NoticeRef& card) {
    if (!card) return;
    if (card == PendingSendUndo && hooks_.FinishSendDelay) hooks_.FinishSendDelay(true);
    else if (card == PendingTrashUndo && hooks_.FinishTrashDelay) hooks_.FinishTrashDelay(true);
}

void NoticeQueue::Close(const NoticeRef& card) {
    if (!card->Cancel) {
        Dismiss(card);
        return;
    }
    if (card->CancelRequested || card->Dismissing) return;
    card->CancelRequested = true;
    card->Caption = hooks_.CancellingCaption ? hooks_.CancellingCaption() : "Annulation…";
    card->Cancel();
    if (hooks_.Changed) hooks_.Changed();
}

void NoticeQueue::Tick() {
    const std::int64_t now = hooks_.Now();
    const std::vector<NoticeRef> cards = visible_;  // dismissal completion removes cards
    for (const auto& card : cards) {
        if (card->Dismissing) {
            const double d = std::clamp(static_cast<double>(now - card->DismissalStart) / 180.0, 0.0, 1.0);
            if (d >= 1) {
                Remove(card);
            } else {
                card->Opacity = 1 - d;
                card->MaxHeight = card->CollapseHeight * (1 - d);
            }
            continue;
        }
        const std::int64_t previous = card->LastTick;
        card->LastTick = now;
        if (card->Total == 0) continue;
        // The send countdown never pauses: the message leaves when it says it will.
        if (card->Kind != kNoticeSendUndo && card->Paused) continue;
        const double before = card->Remaining;
        card->Remaining = std::max(0.0, card->Remaining - static_cast<double>(now - previous));
        if (card == PendingSendUndo && card->Remaining > 0) {
            const auto seconds = static_cast<long long>(std::ceil(card->Remaining / 1000));
            if (seconds != static_cast<long long>(std::ceil(before / 1000)) && hooks_.SendCaption)
                card->Caption = hooks_.SendCaption(seconds);
        }
        card->Progress = card->Remaining / card->Total;
        if (card->Remaining <= 0) Dismiss(card);
    }
    Fill();
}

std::vector<NoticeRef> NoticeQueue::Notices() const {
    std::vector<NoticeRef> out;
    for (const auto& c : visible_)
        if (!c->Dismissing) out.push_back(c);
    for (const auto& c : waiting_)
        if (!c->Dismissing) out.push_back(c);
    return out;
}

}  // namespace tarnwick
