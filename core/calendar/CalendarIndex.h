#pragma once
// The calendar views ask many times per drawing which occurrences fall into a window. The index
// keeps what it works out per distinct file value and reuses it in every later snapshot while the
// same file is passed again: for simple events (no rule, dates, exceptions, overrides or cancelled
// status: most of them) one master entry, for the others the occurrences of the last few windows
// asked. A write changes the file value, so the changed file misses and is worked out anew; a file
// no longer passed leaves the index with the next snapshot.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "calendar/EntrySequence.h"

namespace tarnwick {

class CalendarIndex {
  public:
    // What the index knows of one file. Simple files: the master entry, computed on first use by
    // one thread, a failure kept and raised again at every later use. Other files: the entries of
    // up to kWindows windows, each expanded once (under the clock's zone of that time); a window
    // whose walk fails is not kept and is walked lazily as the file would walk it.
    class FileEntries {
      public:
        static constexpr std::size_t kWindows = 4;

        FileEntries(CalendarFile file, bool simple) : file_(std::move(file)), simple_(simple) {}
        bool Simple() const { return simple_; }
        const DavEntry& Get() const;
        // The occurrences over [from, to), or null when the walk failed (cancellation is raised).
        std::shared_ptr<const std::vector<DavEntry>> Window(DateTime from, DateTime to,
                                                            const std::stop_token& token) const;

      private:
        struct Expanded {
            DateTime from, to;
            std::string zone;
            std::shared_ptr<const std::vector<DavEntry>> entries;
        };
        CalendarFile file_;
        bool simple_;
        mutable std::once_flag once_;
        mutable std::optional<DavEntry> entry_;
        mutable std::exception_ptr failure_;
        mutable std::mutex mutex_;
        mutable std::deque<Expanded> windows_;  // the most recent first
    };

    // Keyed by the whole file value. Hashed, not ordered: files of one calendar share long prefixes
    // (the same zone definitions), which an ordered map compares again at every level.
    using Cache = std::unordered_map<CalendarFile, std::shared_ptr<FileEntries>>;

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
