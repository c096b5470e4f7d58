#pragma once
// The window's notice cards without widgets: which cards are visible, which wait, how they count down
// and collapse. The cards (ui/shell/NoticeCard) only draw this state; tests drive it with a fake clock.
//
// UI thread only. Times are milliseconds of a monotonic clock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

enum NoticeKind : int {
    kNoticeInfo = 0,
    kNoticeError = 1,
    kNoticeProgress = 2,
    kNoticeTrashUndo = 3,
    kNoticeSendUndo = 4,
    kNoticeUpdate = 5,
};

struct Notice {
    int Kind = kNoticeInfo;
    std::string Caption;
    double Total = 0;      // initial lifetime; 0: the card does not count down
    double Remaining = 0;  // time left
    std::int64_t LastTick = 0;
    double Height = 40;          // current height, reported by the card
    double CollapseHeight = 0;   // height when dismissal started
    bool Dismissing = false;
    std::int64_t DismissalStart = 0;
    bool Paused = false;         // pointer over the card or keyboard focus inside it
    bool Enabled = true;
    double Opacity = 1;
    double MaxHeight = -1;       // -1: unlimited
    double Progress = 1;         // progress bar value 0..1
    bool Indeterminate = false;
    bool CancelRequested = false;
    bool Whole = false;          // the caption wraps over the lines it needs instead of being cut
    std::function<void()> Cancel;  // the job's cancel action, when the card carries one
};

using NoticeRef = std::shared_ptr<Notice>;

class NoticeQueue {
public:
    struct Hooks {
        std::function<std::int64_t()> Now;
        // One diagnostic line: event name ("banner.error", "banner.info.repeat" ...), member, line, text.
        std::function<void(const std::string&, const std::string&, int, const std::string&)> Log;
        // The send countdown caption for a whole number of seconds ("Envoi dans {0} s", translated).
        std::function<std::string(long long)> SendCaption;
        // The translated "Annulation…".
        std::function<std::string()> CancellingCaption;
        std::function<void(bool undo)> FinishSendDelay;
        std::function<void(bool undo)> FinishTrashDelay;
        // The lifetime of a send-undo card (the send delay, ms).
        std::function<double()> SendDelayMs;
        // Called whenever the visible list or a card's state changed, so the cards redraw.
        std::function<void()> Changed;
    };

    explicit NoticeQueue(Hooks hooks) : hooks_(std::move(hooks)) {}

    void SetWindowHeight(double height) { height_ = height; }
    // How many cards may be visible for a window height.
    static int Limit(double windowHeight);
    int NoticeLimit() const { return Limit(height_); }

    // An information (error = false) or error card, unless the same text already shows; logged either way.
    void Notify(const std::string& text, bool error, const std::string& member, int line);
    NoticeRef Enqueue(const std::string& caption, int kind, std::function<void()> cancel = {});
    void Dismiss(const NoticeRef& card);
    void Undo(const NoticeRef& card);
    // The close button: dismisses, or cancels the job once when the card carries a cancel action.
    void Close(const NoticeRef& card);
    // Every 33 ms while cards are visible.
    void Tick();
    void Fill();
    void Remove(const NoticeRef& card);

    // Visible cards followed by waiting ones, without dismissing ones.
    std::vector<NoticeRef> Notices() const;
    const std::vector<NoticeRef>& Visible() const { return visible_; }
    const std::vector<NoticeRef>& Waiting() const { return waiting_; }
    bool TimerRunning() const { return timer_; }

    NoticeRef PendingSendUndo, PendingTrashUndo;

    // The card an undo offer or a lower window pushes back into the queue: the last visible one that is
    // no pending undo card, else the first visible one.
    NoticeRef Displaceable() const;

private:
    void Displace();

    Hooks hooks_;
    double height_ = 900;
    std::vector<NoticeRef> visible_, waiting_;
    bool timer_ = false;
};

}  // namespace tarnwick
