#pragma once
// Where the next page of a message list starts: strictly after the (stamp, id) pair of the last row of
// the previous page. The pair travels with the cursor, so a page boundary holds even when that row has
// gone from the table meanwhile (a synchronisation moved or removed it).
#include <cstdint>
#include <limits>

#include "store/Header.h"

namespace tarnwick {

// The tab of a message list: which of the folder's rows it shows. The numbers are bound into the list
// statements.
enum class ListTab : std::int32_t { All = 0, Unread = 1, Starred = 2 };

struct ListCursor {
    static constexpr std::int32_t kFirst = 2147483647;

    std::int32_t Id = kFirst;
    // For stored rows the message date; for sample rows their ordering key (Header::Stamp).
    std::int64_t Stamp = std::numeric_limits<std::int64_t>::max();

    static ListCursor First() { return {}; }
    // The cursor after a row of a previous page.
    static ListCursor After(const Header& last) {
        return {last.Id, last.Real ? last.Real->Date : last.Stamp()};
    }
    bool IsFirst() const noexcept { return Id == kFirst; }
    bool operator==(const ListCursor&) const = default;
};

}  // namespace tarnwick
