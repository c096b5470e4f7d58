#pragma once
// The open conflicts of one reconciliation run by record key, in the order the merge found them (the
// order the run reports them and keeps their keys pending in).
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "replication/ProfileChoice.h"

namespace tarnwick {

class ConflictMap {
public:
    // A second conflict for a key replaces the first in its place.
    void Add(ConflictRef conflict) {
        const auto [found, added] = index_.try_emplace(conflict->Key, items_.size());
        if (added)
            items_.push_back(std::move(conflict));
        else
            items_[found->second] = std::move(conflict);
    }
    const ProfileConflict* Find(std::string_view key) const {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : items_[found->second].get();
    }
    bool Contains(std::string_view key) const { return index_.contains(key); }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }
    const std::vector<ConflictRef>& Items() const noexcept { return items_; }

private:
    std::vector<ConflictRef> items_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace tarnwick
