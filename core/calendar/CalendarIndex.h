#pragma once
// The calendar views ask many times per drawing which occurrences fall into a window. The index
// answers for simple events (no rule, dates, exceptions, overrides or cancelled status: most of
// them) from one master entry per distinct file value, computed once and reused by every later
// snapshot while the same file is passed again; other files are expanded each time.
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "calendar/EntrySequence.h"

namespace tarnwick {

class CalendarIndex {
  public:
    // The master entry of a simple file, computed on first use by one thread; a failure is kept and
    // raised again at every later use.
    class LazyEntry {
      public:
        explicit LazyEntry(CalendarFile file) : file_(std::move(file)) {}
        const DavEntry& Get() const;

      private:
        CalendarFile file_;
        mutable std::once_flag once_;
        mutable std::optional<DavEntry> entry_;
        mutable std::exception_ptr failure_;
    };

    // Keyed by the whole file value. Hashed, not ordered: files of one calendar share long prefixes
    // (the same zone definitions), which an ordered map compares again at every level.
    using Cache = std::unordered_map<CalendarFile, std::shared_ptr<LazyEntry>>;

    // The files of one drawing; a view keeps its own map and is unaffected by later snapshots.
    class SnapshotView {
      public:
        explicit SnapshotView(std::shared_ptr<const Cache> map) : map_(std::move(map)) {}
        EntrySequence Between(const CalendarFile& file, DateTime from, DateTime to,
                              std::stop_token token = {}) const;

      private:
        std::shared_ptr<const Cache> map_;
    };

    SnapshotView Snapshot(const std::vector<CalendarFile>& files);
    static bool IsSimple(const CalendarFile& file);

  private:
    std::mutex mutex_;
    std::shared_ptr<const Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace tarnwick
