#pragma once
// A lazy sequence of display entries: the occurrences of one file in a window, walked only as far
// as the caller reads, or a list already known (the calendar index's cached entries).
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "calendar/DavEntry.h"

namespace tarnwick {

class EntrySequence {
  public:
    // Nothing: an enumeration of it makes no cursor (most files of a view lie outside its window).
    EntrySequence() = default;
    EntrySequence(CalendarFile file, DateTime from, DateTime to, std::stop_token token, bool skipTransparent);
    explicit EntrySequence(std::vector<DavEntry> entries);
    // A list shared with whoever keeps it (the calendar index's expanded windows).
    explicit EntrySequence(std::shared_ptr<const std::vector<DavEntry>> entries);

    // One enumeration; each cursor starts afresh.
    class Cursor {
      public:
        virtual ~Cursor() = default;
        virtual std::optional<DavEntry> Next() = 0;
    };
    std::unique_ptr<Cursor> Start() const;

    class iterator {
      public:
        using value_type = DavEntry;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(std::shared_ptr<Cursor> cursor) : cursor_(std::move(cursor)) { ++*this; }
        const DavEntry& operator*() const { return *current_; }
        const DavEntry* operator->() const { return &*current_; }
        iterator& operator++() {
            current_ = cursor_->Next();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

      private:
        std::shared_ptr<Cursor> cursor_;
        std::optional<DavEntry> current_;
    };
    iterator begin() const {
        if (!window_ && (!entries_ || entries_->empty())) return iterator();
        return iterator(std::shared_ptr<Cursor>(Start()));
    }
    std::default_sentinel_t end() const { return {}; }

    std::vector<DavEntry> ToVector() const;

  private:
    struct Window {
        CalendarFile file;
        DateTime from, to;
        std::stop_token token;
        bool skipTransparent;
    };
    std::optional<Window> window_;
    std::shared_ptr<const std::vector<DavEntry>> entries_;
};

}  // namespace tarnwick
