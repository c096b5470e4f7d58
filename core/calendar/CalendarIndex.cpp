#include "calendar/CalendarIndex.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "base/SerialWorker.h"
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

namespace {

// What the scan reads of a file met for the first time, libical only for what it cannot tell.
struct FirstRead {
    bool simple = false;
    std::optional<DavEntry> master;
    // The entries' copy of the file, made where the text was just read: the count of its shared
    // text stands in that thread's cache.
    std::optional<CalendarFile> file;
    std::exception_ptr failure;
};

FirstRead Read(const CalendarFile& file) {
    EventOutline outline = EventOutline::Read(file);
    const bool simple = outline.Simple ? *outline.Simple : CalendarIndex::IsSimple(file);
    return FirstRead{simple, std::move(outline.Master), file, nullptr};
}

// Reads the files at `unknown`, on a few threads when there are many: the scan of a large
// calendar's new texts was most of its first drawing, and the files are read independently. The
// entries are made afterwards by the caller, in the files' order: made on the threads, their
// memory was scattered over the threads' heaps, and every later drawing that walks them was slower.
// A failure is kept with its file and raised where the file's turn comes, as one thread would.
std::vector<FirstRead> ReadAll(const std::vector<CalendarFile>& files, const std::vector<std::size_t>& unknown) {
    constexpr std::size_t kChunk = 64, kPerThread = 512, kThreads = 4;
    std::vector<FirstRead> read(unknown.size());
    std::atomic<std::size_t> taken{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t from = taken.fetch_add(kChunk, std::memory_order_relaxed);
            if (from >= unknown.size()) return;
            for (std::size_t i = from; i < std::min(from + kChunk, unknown.size()); ++i) {
                try {
                    read[i] = Read(files[unknown[i]]);
                } catch (...) {
                    read[i].failure = std::current_exception();
                }
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(
        {kThreads, std::max(1u, std::thread::hardware_concurrency()), unknown.size() / kPerThread + 1});
    std::vector<Aside<void>> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) helpers.push_back(RunAside(work));
    work();
    for (auto& helper : helpers) helper.Get();
    return read;
}

}  // namespace

CalendarIndex::SnapshotView CalendarIndex::Snapshot(const std::vector<CalendarFile>& files) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FileEntries>> entries(files.size());
    std::vector<std::size_t> unknown;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto* known = cache_->FindSame(files[i]))
            entries[i] = *known;
        else if (auto* equal = cache_->FindEqual(files[i]))
            entries[i] = (*equal)->For(files[i]);
        else
            unknown.push_back(i);
    }
    std::vector<FirstRead> read = ReadAll(files, unknown);
    auto next = std::make_shared<Cache>();
    next->Reserve(files.size());
    for (std::size_t i = 0, u = 0; i < files.size(); ++i) {
        if (!entries[i]) {
            FirstRead& first = read[u++];
            if (first.failure) std::rethrow_exception(first.failure);
            entries[i] = std::make_shared<FileEntries>(std::move(*first.file), first.simple, std::move(first.master));
        }
        // A file given twice is one value: the second insert finds the first.
        next->Insert(std::move(entries[i]));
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
