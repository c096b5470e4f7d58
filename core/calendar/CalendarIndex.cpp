#include "calendar/CalendarIndex.h"

#include "calendar/Patterns.h"

namespace tarnwick {

const DavEntry& CalendarIndex::LazyEntry::Get() const {
    std::call_once(once_, [this] {
        try {
            entry_ = file_.Master();
        } catch (...) {
            failure_ = std::current_exception();
        }
    });
    if (failure_) std::rethrow_exception(failure_);
    return *entry_;
}

bool CalendarIndex::IsSimple(const CalendarFile& file) {
    return !Patterns::Matches(file.EventLines(),
                              "(?im)^(?:(?:RRULE|RDATE|EXDATE|RECURRENCE-ID)[;:]|STATUS:CANCELLED)");
}

CalendarIndex::SnapshotView CalendarIndex::Snapshot(const std::vector<CalendarFile>& files) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Cache>();
    for (const auto& file : files) {
        auto it = cache_->find(file);
        std::shared_ptr<LazyEntry> value;
        if (it != cache_->end())
            value = it->second;
        else if (IsSimple(file))
            value = std::make_shared<LazyEntry>(file);
        (*next)[file] = std::move(value);  // a file given twice keeps the value of its last mention
    }
    cache_ = next;
    return SnapshotView(std::move(next));
}

EntrySequence CalendarIndex::SnapshotView::Between(const CalendarFile& file, DateTime from, DateTime to,
                                                   std::stop_token token) const {
    ThrowIfCancelled(token);
    auto it = map_->find(file);
    if (it != map_->end() && it->second) {
        const DavEntry& entry = it->second->Get();
        if (entry.Start && *entry.Start < to && entry.End && *entry.End > from) return EntrySequence({entry});
        return EntrySequence(std::vector<DavEntry>{});
    }
    return file.Between(from, to, std::move(token), false);
}

}  // namespace tarnwick
