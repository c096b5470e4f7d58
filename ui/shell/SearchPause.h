#pragma once
// The pause between typing in the search field and searching: every change cancels the pending pause;
// a changed text (trimmed, compared with the last search) starts a new one of 180 ms, and the search
// runs when a pause elapses. Typing the text that was last searched runs nothing. No widgets: the window
// owns the timer and tells this class what happened.
#include <QString>

namespace tarnwick {

class SearchPause {
public:
    static constexpr int kPauseMs = 180;

    // The text changed; `ready` says whether a search may run now (start finished, list or message
    // shown). Returns whether a pause starts.
    bool Changed(const QString& text, bool ready) {
        pending_ = ready && text.trimmed() != last_;
        return pending_;
    }
    // The pause elapsed: whether to search now.
    bool Elapsed(bool ready) {
        const bool run = pending_ && ready;
        pending_ = false;
        return run;
    }
    // A search ran (after a pause, by Enter or by the search button) for this text.
    void Searched(const QString& text) {
        last_ = text.trimmed();
        pending_ = false;
    }
    const QString& LastSearch() const { return last_; }
    bool Pending() const { return pending_; }

private:
    QString last_;
    bool pending_ = false;
};

}  // namespace tarnwick
