#pragma once
// The calendar views ask many times per drawing which occurrences fall into a window. The index
// keeps what it works out per distinct file value and reuses it in every later snapshot while the
// same file is passed again: for simple events (no rule, dates, exceptions, overrides or cancelled
// status: most of them) one master entry, for the others the occurrences of the last few windows
// asked. A write changes the file value, so the changed file misses and is worked out anew; a file
// no longer passed leaves the index with the next snapshot.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
        FileEntries(CalendarFile file, bool simple, std::optional<DavEntry> master = std::nullopt);
        // The same entries for an equal file with a text of its own: what is worked out already.
        std::shared_ptr<FileEntries> For(CalendarFile file) const;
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
        // The master entry or its failure is there to read. Not a once flag: the first call through
        // one makes a system call, once per file of a first drawing.
        mutable std::atomic<bool> ready_{false};
        mutable std::shared_ptr<const std::vector<DavEntry>> entry_;  // set before the file is shared, or under mutex_
        mutable std::exception_ptr failure_;
        mutable std::mutex mutex_;
        mutable std::vector<Expanded> windows_;  // the most recent first
    };

    // The entries of one snapshot, keyed by the whole file value. A drawing hands the snapshot and
    // each look-up copies of the same values, which share their text: the set finds them by the
    // text's identity, with no hash of the text (hashing was a tenth of a large calendar's first
    // drawing). A value equal to an entry's but with a text of its own (the store read it again) is
    // found by content through an index built on the first such look-up.
    class Cache {
      public:
        void Reserve(std::size_t count) { byText_.reserve(count); }
        void Insert(std::shared_ptr<FileEntries> entries) { byText_.insert(std::move(entries)); }
        // The entries of that value with that very text, or null.
        const std::shared_ptr<FileEntries>* FindSame(const CalendarFile& file) const;
        // The entries of an equal value, whatever its text, or null.
        const std::shared_ptr<FileEntries>* FindEqual(const CalendarFile& file) const;

      private:
        struct ByText {
            using is_transparent = void;
            std::size_t operator()(const CalendarFile& file) const {
                return std::hash<const void*>{}(file.RawIdentity());
            }
            std::size_t operator()(const std::shared_ptr<FileEntries>& e) const { return (*this)(e->File()); }
            static bool Same(const CalendarFile& a, const CalendarFile& b) {
                return a.RawIdentity() == b.RawIdentity() && a == b;
            }
            bool operator()(const std::shared_ptr<FileEntries>& a, const std::shared_ptr<FileEntries>& b) const {
                return Same(a->File(), b->File());
            }
            bool operator()(const CalendarFile& a, const std::shared_ptr<FileEntries>& b) const {
                return Same(a, b->File());
            }
            bool operator()(const std::shared_ptr<FileEntries>& a, const CalendarFile& b) const {
                return Same(a->File(), b);
            }
        };
        // Hashed, not ordered: files of one calendar share long prefixes (the same zone
        // definitions), which an ordered map compares again at every level.
        struct ByContent {
            using is_transparent = void;
            std::size_t operator()(const CalendarFile& file) const { return std::hash<CalendarFile>{}(file); }
            std::size_t operator()(const std::shared_ptr<FileEntries>* e) const { return (*this)((*e)->File()); }
            bool operator()(const std::shared_ptr<FileEntries>* a, const std::shared_ptr<FileEntries>* b) const {
                return (*a)->File() == (*b)->File();
            }
            bool operator()(const CalendarFile& a, const std::shared_ptr<FileEntries>* b) const {
                return a == (*b)->File();
            }
            bool operator()(const std::shared_ptr<FileEntries>* a, const CalendarFile& b) const {
                return (*a)->File() == b;
            }
        };
        std::unordered_set<std::shared_ptr<FileEntries>, ByText, ByText> byText_;
        mutable std::once_flag once_;
        mutable std::unordered_set<const std::shared_ptr<FileEntries>*, ByContent, ByContent> byContent_;
    };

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
