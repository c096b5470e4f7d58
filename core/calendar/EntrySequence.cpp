#include "calendar/EntrySequence.h"

#include <algorithm>

#include "base/Errors.h"
#include "calendar/ICalendar.h"
#include "calendar/OccurrenceWalk.h"

namespace tarnwick {
namespace {

// The occurrence walk behind CalendarFile::Between.
class WindowCursor final : public EntrySequence::Cursor {
  public:
    WindowCursor(CalendarFile file, DateTime from, DateTime to, std::stop_token token, bool skipTransparent)
        : file_(std::move(file)), from_(from), to_(to), token_(std::move(token)), skip_(skipTransparent) {}

    std::optional<DavEntry> Next() override {
        if (done_) return std::nullopt;
        if (!walk_) Begin();
        while (true) {
            ThrowIfCancelled(token_);
            auto o = walk_->Next();
            if (!o) break;
            if (++count_ > 10000) throw InvalidDataException("Trop d’occurrences.");
            const DateTime start = o->key;  // CalendarFile::Local(o->start), computed by the walk
            if (start >= to_) break;
            if (o->event.Cancelled() || (skip_ && o->event.Transparent())) continue;
            DateTime end = o->end ? CalendarFile::Local(*o->end) : start;
            if (end <= start) {
                auto dtstart = o->event.Start();
                auto dtend = o->event.End();
                if (dtstart && dtend)
                    end = start.AddSeconds(CalendarFile::Local(*dtend).Seconds() -
                                           CalendarFile::Local(*dtstart).Seconds());
            }
            if (end <= start) end = CalendarFile::DefaultEnd(start, o->start.hasTime);
            if (end <= from_) continue;
            return file_.Entry(o->event, start, end, !o->start.hasTime);
        }
        done_ = true;
        walk_.reset();
        return std::nullopt;
    }

  private:
    void Begin() {
        auto calendar = file_.Load();
        // Look back far enough for the longest event to reach into the window. The length counts
        // DURATION too: an event without DTEND must not vanish when it started before the window.
        std::int64_t longest = 1;
        bool any = false;
        for (const ICalEvent& e : calendar->Events()) {
            std::int64_t days = 1;
            auto start = e.Start();
            auto end = e.End();
            if (start && end)
                days = (end->wall.Seconds() - start->wall.Seconds() + 86399) / 86400;
            else if (auto duration = e.DurationSeconds(); start && duration)
                days = (*duration + 86399) / 86400;
            longest = any ? std::max(longest, days) : days;
            any = true;
        }
        std::int64_t back = std::max<std::int64_t>(longest + 1, 2);
        back = std::min(back, from_.DayNumber() - DaysFromCivil(1, 1, 1));
        walk_ =
            std::make_unique<OccurrenceWalk>(calendar, from_.AddDays(-back).WithKind(DateKind::Unspecified));
    }

    CalendarFile file_;
    DateTime from_, to_;
    std::stop_token token_;
    bool skip_;
    std::unique_ptr<OccurrenceWalk> walk_;
    int count_ = 0;
    bool done_ = false;
};

class ListCursor final : public EntrySequence::Cursor {
  public:
    explicit ListCursor(std::shared_ptr<const std::vector<DavEntry>> entries) : entries_(std::move(entries)) {}
    std::optional<DavEntry> Next() override {
        if (!entries_ || at_ >= entries_->size()) return std::nullopt;
        return (*entries_)[at_++];
    }

  private:
    std::shared_ptr<const std::vector<DavEntry>> entries_;
    std::size_t at_ = 0;
};

}  // namespace

EntrySequence::EntrySequence(CalendarFile file, DateTime from, DateTime to, std::stop_token token,
                             bool skipTransparent)
    : window_(Window{std::move(file), from, to, std::move(token), skipTransparent}) {}

EntrySequence::EntrySequence(std::vector<DavEntry> entries)
    : entries_(std::make_shared<const std::vector<DavEntry>>(std::move(entries))) {}

EntrySequence::EntrySequence(std::shared_ptr<const std::vector<DavEntry>> entries) : entries_(std::move(entries)) {}

std::unique_ptr<EntrySequence::Cursor> EntrySequence::Start() const {
    if (window_)
        return std::make_unique<WindowCursor>(window_->file, window_->from, window_->to, window_->token,
                                              window_->skipTransparent);
    return std::make_unique<ListCursor>(entries_);
}

std::vector<DavEntry> EntrySequence::ToVector() const {
    std::vector<DavEntry> all;
    auto cursor = Start();
    while (auto entry = cursor->Next()) all.push_back(std::move(*entry));
    return all;
}

}  // namespace tarnwick
