#pragma once
// The page-by-page walk of the mail files listing, without widgets: a stack of page starts (the first
// page is "none"; the page number is the stack's length), the start of the page after the one shown,
// and a generation that each load takes, so that only the latest load may show its rows. Going back
// pops a start, so the rows of an earlier page are those it showed before.
#include <optional>
#include <vector>

#include "store/AttachmentCursor.h"
#include "store/MailFile.h"

namespace tarnwick {

class AttachmentPaging {
public:
    // A new load: its generation; the next page is unknown until it ends.
    int Begin() {
        next_.reset();
        return ++generation_;
    }
    bool Latest(int generation) const { return generation == generation_; }
    // Where the page to load starts: the last start on the stack.
    const std::optional<AttachmentCursor>& Start() const { return starts_.back(); }
    int Number() const { return static_cast<int>(starts_.size()); }
    bool HasPrevious() const { return starts_.size() > 1; }
    bool HasNext() const { return next_.has_value(); }
    // The load ended with these rows; more: the probe after the last row found any.
    void Loaded(const std::vector<MailFile>& rows, bool more) {
        next_.reset();
        if (more && !rows.empty()) next_ = rows.back().Cursor;
    }
    // The next page's start pushed; false when there is none.
    bool Forward() {
        if (!next_) return false;
        starts_.push_back(*next_);
        next_.reset();
        return true;
    }
    // The last start popped; false on the first page.
    bool Back() {
        if (starts_.size() < 2) return false;
        starts_.pop_back();
        return true;
    }
    // Back to the first page.
    void Reset() {
        starts_.assign(1, std::nullopt);
        next_.reset();
    }

private:
    std::vector<std::optional<AttachmentCursor>> starts_{std::nullopt};
    std::optional<AttachmentCursor> next_;
    int generation_ = 0;
};

}  // namespace tarnwick
