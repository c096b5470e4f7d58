#include "calendar/CalendarIndex.h"

#include "calendar/Patterns.h"
#include "calendar/TimeZones.h"

namespace tarnwick {

const DavEntry& CalendarIndex::FileEntries::Get() const {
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

std::shared_ptr<const std::vector<DavEntry>> CalendarIndex::FileEntries::Window(DateTime from, DateTime to,
                                                                                const std::stop_token& token) const {
    std::string zone = TimeZones::LocalId();
    // One thread expands a window while the others wait for it: parsed calendars are not shared
    // between threads, and the second would only repeat the same walk.
    std::lock_guard lock(mutex_);
    for (auto it = windows_.begin(); it != windows_.end(); ++it)
        if (it->from == from && it->to == to && it->zone == zone) {
            auto entries = it->entries;
            if (it != windows_.begin()) {
                Expanded hit = std::move(*it);
                windows_.erase(it);
                windows_.push_front(std::move(hit));
            }
            return entries;
        }
    std::shared_ptr<const std::vector<DavEntry>> entries;
    try {
        entries = std::make_shared<const std::vector<DavEntry>>(file_.Between(from, to, token, false).ToVector());
    } catch (const OperationCanceledException&) {
        throw;
    } catch (...) {
        return nullptr;
    }
    windows_.push_front(Expanded{from, to, std::move(zone), entries});
    if (windows_.size() > kWindows) windows_.pop_back();
    return entries;
}

bool CalendarIndex::IsSimple(const CalendarFile& file) {
    return !Patterns::Matches(file.EventLines(),
                              "(?im)^(?:(?:RRULE|RDATE|EXDATE|RECURRENCE-ID)[;:]|STATUS:CANCELLED)");
}

CalendarIndex::SnapshotView CalendarIndex::Snapshot(const std::vector<CalendarFile>& files) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Cache>();
    next->reserve(files.size());
    for (const auto& file : files) {
        auto it = cache_->find(file);
        std::shared_ptr<FileEntries> value =
            it != cache_->end() ? it->second : std::make_shared<FileEntries>(file, IsSimple(file));
        (*next)[file] = std::move(value);  // a file given twice keeps the value of its last mention
    }
    cache_ = next;
    return SnapshotView(std::move(next));
}

EntrySequence CalendarIndex::SnapshotView::Between(const CalendarFile& file, DateTime from, DateTime to,
                                                   std::stop_token token) const {
    ThrowIfCancelled(token);
    auto it = map_->find(file);
    if (it == map_->end()) return file.Between(from, to, std::move(token), false);
    const FileEntries& known = *it->second;
    if (known.Simple()) {
        const DavEntry& entry = known.Get();
        if (entry.Start && *entry.Start < to && entry.End && *entry.End > from) return EntrySequence({entry});
        return EntrySequence(std::vector<DavEntry>{});
    }
    if (auto entries = known.Window(from, to, token)) return EntrySequence(std::move(entries));
    return file.Between(from, to, std::move(token), false);
}

}  // namespace tarnwick
