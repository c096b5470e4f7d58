#include "calendar/CalendarIndex.h"

#include <algorithm>

#include "calendar/EventOutline.h"
#include "calendar/Patterns.h"
#include "calendar/TimeZones.h"

namespace tarnwick {

CalendarIndex::FileEntries::FileEntries(CalendarFile file, bool simple, std::optional<DavEntry> master)
    : file_(std::move(file)), simple_(simple) {
    if (!master) return;
    // Moved in: a display entry built by the count-and-value constructor is copied, texts and all.
    std::vector<DavEntry> single;
    single.push_back(std::move(*master));
    entry_ = std::make_shared<const std::vector<DavEntry>>(std::move(single));
    ready_.store(true, std::memory_order_relaxed);
}

std::shared_ptr<CalendarIndex::FileEntries> CalendarIndex::FileEntries::For(CalendarFile file) const {
    auto next = std::make_shared<FileEntries>(std::move(file), simple_);
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_acquire) && !failure_) {
        next->entry_ = entry_;
        next->ready_.store(true, std::memory_order_relaxed);
    }
    next->windows_ = windows_;
    return next;
}

const DavEntry& CalendarIndex::FileEntries::Get() const {
    return Single()->front();
}

const std::shared_ptr<const std::vector<DavEntry>>& CalendarIndex::FileEntries::Single() const {
    if (!ready_.load(std::memory_order_acquire)) {
        std::lock_guard lock(mutex_);
        if (!ready_.load(std::memory_order_relaxed)) {
            try {
                entry_ = std::make_shared<const std::vector<DavEntry>>(1, file_.Master());
            } catch (...) {
                failure_ = std::current_exception();
            }
            ready_.store(true, std::memory_order_release);
        }
    }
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

const std::shared_ptr<CalendarIndex::FileEntries>* CalendarIndex::Cache::FindSame(const CalendarFile& file) const {
    auto it = byText_.find(file);
    return it == byText_.end() ? nullptr : &*it;
}

const std::shared_ptr<CalendarIndex::FileEntries>* CalendarIndex::Cache::FindEqual(const CalendarFile& file) const {
    if (auto* same = FindSame(file)) return same;
    if (byText_.empty()) return nullptr;
    std::call_once(once_, [this] {
        byContent_.reserve(byText_.size());
        for (const auto& entries : byText_) byContent_.insert(&entries);
    });
    auto it = byContent_.find(file);
    return it == byContent_.end() ? nullptr : *it;
}

bool CalendarIndex::IsSimple(const CalendarFile& file) {
    return !Patterns::Matches(file.EventLines(),
                              "(?im)^(?:(?:RRULE|RDATE|EXDATE|RECURRENCE-ID)[;:]|STATUS:CANCELLED)");
}

CalendarIndex::SnapshotView CalendarIndex::Snapshot(const std::vector<CalendarFile>& files) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Cache>();
    next->Reserve(files.size());
    for (const auto& file : files) {
        // A file given twice is one value: the second insert finds the first.
        if (auto* known = cache_->FindSame(file)) {
            next->Insert(*known);
        } else if (auto* equal = cache_->FindEqual(file)) {
            next->Insert((*equal)->For(file));
        } else {
            EventOutline outline = EventOutline::Read(file);
            const bool simple = outline.Simple ? *outline.Simple : IsSimple(file);
            next->Insert(std::make_shared<FileEntries>(file, simple, std::move(outline.Master)));
        }
    }
    cache_ = next;
    return SnapshotView(std::move(next));
}

EntrySequence CalendarIndex::SnapshotView::Between(const CalendarFile& file, DateTime from, DateTime to,
                                                   std::stop_token token) const {
    ThrowIfCancelled(token);
    auto* found = map_->FindEqual(file);
    if (!found) return file.Between(from, to, std::move(token), false);
    const FileEntries& known = **found;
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
