#pragma once
// The window's notices: the one channel for errors, confirmations, job progress and undo offers outside a
// page. The queue's logic is NoticeQueue (no widgets); this service of the window owns it, turns its
// visible list into NoticeCards in the skeleton's "NoticeStack" and places "NoticeArea". The window's
// notice calls (WindowServices' `Notify`, `Tell`, `EnqueueNotice`, `DismissNotice`) come here. UI thread
// only.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "shell/NoticeQueue.h"

class QTimer;

namespace tarnwick {

class NoticeCard;
class WindowServices;

// What the notices need of the window besides its services: the timer of their ticks, and whether the
// composer stands beside the list (the cards float over the list then too).
struct NoticesFeatures {
    QTimer& timer;
    std::function<bool()> composerInline;
};

class InboxNotices {
public:
    using NoticeCard = tarnwick::NoticeCard;
    // Creates the queue; made once by the window after the skeleton and the log exist, before every
    // feature that shows a notice.
    InboxNotices(WindowServices& window, NoticesFeatures features);
    InboxNotices(const InboxNotices&) = delete;
    InboxNotices& operator=(const InboxNotices&) = delete;
    ~InboxNotices();

    // An information card, or an error card with `error`; the caller's member and line go to the log.
    void Notify(const std::string& text, bool error = false,
                std::source_location caller = std::source_location::current());
    // Notify with the error flag: what most pages use for their failures.
    void Tell(const std::string& text, std::source_location caller = std::source_location::current());
    // An error the user must read to try again (a set-up step's failure): whole, and kept until the
    // next try (EndTry) or the user closes it.
    void TellUntilNextTry(const std::string& text, std::source_location caller = std::source_location::current());
    // A new try begins: the errors of the last one go.
    void EndTry();
    NoticeRef EnqueueNotice(const std::string& caption, int kind, std::function<void()> cancel = {});
    // The notice simulation ("Simuler 8 bandeaux"): seven sample notices and a moving progress card;
    // returns at once, and does nothing while a simulation runs (NoticePreview.cpp).
    void PreviewNotices();
    void DismissNotice(const NoticeRef& card);
    void UndoNotice(const NoticeRef& card);
    // Visible cards followed by waiting ones, without dismissing ones.
    std::vector<NoticeRef> Notices() const { return notices_->Notices(); }
    int NoticeLimit() const { return notices_->NoticeLimit(); }
    void FillNotices();
    void RemoveNotice(const NoticeRef& card);
    NoticeRef DisplaceableNotice() const { return notices_->Displaceable(); }
    // The notice timer's tick (33 ms while cards are visible).
    void TickNotices();
    // Places "NoticeArea": floating above the list's pagination bar while the list or message shows
    // beside the left pane, else across the bottom of the window.
    void PositionNotices();
    NoticeQueue& NoticeModel() const { return *notices_; }
    NoticeCard* CardOf(const NoticeRef& notice) const;
    // Told once whether the pending trash undo card was taken (true) or ran out or went away (false).
    std::function<void(bool undo)> trashDelayDone;
    // The same for the pending send's undo card, and that card's lifetime (the send delay, ms).
    std::function<void(bool undo)> sendDelayDone;
    double sendDelayMs = 10'000;

    // A long job's progress card, dismissed when the scope ends.
    class MailActivityScope {
    public:
        MailActivityScope(InboxNotices& window, const std::string& caption, std::function<void()> cancel = {});
        MailActivityScope(const MailActivityScope&) = delete;
        MailActivityScope& operator=(const MailActivityScope&) = delete;
        ~MailActivityScope() { Dispose(); }
        // known = false makes the bar indeterminate; value runs from 0 to 1.
        void Update(const std::string& caption, bool known, double value);
        void Dispose();

    private:
        QPointer<QWidget> alive_;
        InboxNotices* window_;
        NoticeRef card_;
    };

    void SyncNoticeCards();

private:
    // The window whose skeleton, texts and log the notices use.
    WindowServices& window_;
    NoticesFeatures features_;
    std::unique_ptr<NoticeQueue> notices_;
    std::vector<NoticeCard*> cards_;
    std::vector<NoticeRef> held_;  // the errors of the last try
};

}  // namespace tarnwick
