#include "calendar/CalendarIndex.h"

#include <algorithm>

#include "calendar/EventOutline.h"
#include "calendar/Patterns.h"
#include "calendar/TimeZones.h"

namespace tarnwick {

const DavEntry& CalendarIndex::FileEntries::Get() const {
    return Single()->front();
}

const std::shared_ptr<const std::vector<DavEntry>>& CalendarIndex::FileEntries::Single() const {
    std::call_once(once_, [this] {
        if (entry_) return;
        try {
            entry_ = std::make_shared<const std::vector<DavEntry>>(1, file_.Master());
        } catch (...) {
            failure_ = std::current_exception();
        }
    });
    if (failure_) std::rethrow_exception(failure_);
    return entry_;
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
            std::rotate(windows_.begin(), it, it + 1);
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
    if (windows_.size() == kWindows) windows_.pop_back();
    windows_.insert(windows_.begin(), Expanded{from, to, std::move(zone), entries});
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
        if (it != cache_->end()) {
            next->insert(*it);
            continue;
        }
        EventOutline outline = EventOutline::Read(file);
        const bool simple = outline.Simple ? *outline.Simple : IsSimple(file);
        next->insert(std::make_shared<FileEntries>(file, simple, std::move(outline.Master)));
    }  // a file given twice is one value: the second insert finds the first
    cache_ = next;
    return SnapshotView(std::move(next));
}

EntrySequence CalendarIndex::SnapshotView::Between(const CalendarFile& file, DateTime from, DateTime to,
                                                   std::stop_token token) const {
    ThrowIfCancelled(token);
    auto it = map_->find(file);
    if (it == map_->end()) return file.Between(from, to, std::move(token), false);
    const FileEntries& known = **it;
    if (known.Simple()) {
        const auto& single = known.Single();
        const DavEntry& entry = single->front();
        if (entry.Start && *entry.Start < to && entry.End && *entry.End > from) return EntrySequence(single);
        return EntrySequence();
    }
    if (auto entries = known.Window(from, to, token)) return EntrySequence(std::move(entries));
    return file.Between(from, to, std::move(token), false);
}

}  // namespace tarnwick
