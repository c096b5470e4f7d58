#pragma once
// The calendar views ask many times per drawing which occurrences fall into a window. The index
// keeps what it works out per distinct file value and reuses it in every later snapshot while the
// same file is passed again: for simple events (no rule, dates, exceptions, overrides or cancelled
// status: most of them) one master entry, for the others the occurrences of the last few windows
// asked. A write changes the file value, so the changed file misses and is worked out anew; a file
// no longer passed leaves the index with the next snapshot.
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "calendar/EntrySequence.h"

namespace tarnwick {

class CalendarIndex {
  public:
    // What the index knows of one file. Simple files: the master entry, read from the text when the
    // file is first seen if it is a plain single event, else computed with libical on first use by
    // one thread, a failure kept and raised again at every later use. Other files: the entries of
    // up to kWindows windows, each expanded once (under the clock's zone of that time); a window
    // whose walk fails is not kept and is walked lazily as the file would walk it.
    class FileEntries {
      public:
        static constexpr std::size_t kWindows = 4;

        // `master`: the simple file's master entry when it is known already (EventOutline).
        FileEntries(CalendarFile file, bool simple, std::optional<DavEntry> master = std::nullopt)
            : file_(std::move(file)), simple_(simple) {
            if (master) entry_ = std::make_shared<const std::vector<DavEntry>>(1, std::move(*master));
        }
        const CalendarFile& File() const { return file_; }
        bool Simple() const { return simple_; }
        const DavEntry& Get() const;
        // The master entry as a list of one, shared by the sequences that hand it out.
        const std::shared_ptr<const std::vector<DavEntry>>& Single() const;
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
        mutable std::shared_ptr<const std::vector<DavEntry>> entry_;  // set before the file is shared, or under once_
        mutable std::exception_ptr failure_;
        mutable std::mutex mutex_;
        mutable std::vector<Expanded> windows_;  // the most recent first
    };

    // Keyed by the whole file value, the one each entry holds (looked up by a file without making
    // one). Hashed, not ordered: files of one calendar share long prefixes (the same zone
    // definitions), which an ordered map compares again at every level.
    struct ByFile {
        using is_transparent = void;
        std::size_t operator()(const CalendarFile& file) const { return std::hash<CalendarFile>{}(file); }
        std::size_t operator()(const std::shared_ptr<FileEntries>& e) const { return (*this)(e->File()); }
        bool operator()(const std::shared_ptr<FileEntries>& a, const std::shared_ptr<FileEntries>& b) const {
            return a->File() == b->File();
        }
        bool operator()(const CalendarFile& a, const std::shared_ptr<FileEntries>& b) const { return a == b->File(); }
        bool operator()(const std::shared_ptr<FileEntries>& a, const CalendarFile& b) const { return a->File() == b; }
    };
    using Cache = std::unordered_set<std::shared_ptr<FileEntries>, ByFile, ByFile>;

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
