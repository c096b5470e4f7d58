#pragma once
// The field table of a contact card: field key to decoded value, in insertion order (the order of the
// properties in the vCard text), keys compared exactly.
#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

class ContactFields {
public:
    using Entry = std::pair<std::string, std::string>;

    ContactFields() = default;
    ContactFields(std::initializer_list<Entry> entries) {
        for (const auto& [key, value] : entries) Set(key, value);
    }

    // The value of a key, or null when the key is absent.
    const std::string* Find(std::string_view key) const {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }
    bool Contains(std::string_view key) const { return index_.contains(key); }
    // Replaces the value in place, or appends the key at the end.
    void Set(std::string key, std::string value) {
        if (const auto found = index_.find(key); found != index_.end()) {
            entries_[found->second].second = std::move(value);
            return;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
    }
    bool Remove(std::string_view key) {
        const auto found = index_.find(key);
        if (found == index_.end()) return false;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found->second));
        index_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
        return true;
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    // Same entries with the same values; order does not count.
    bool operator==(const ContactFields& other) const {
        if (size() != other.size()) return false;
        for (const auto& [key, value] : entries_) {
            const std::string* theirs = other.Find(key);
            if (theirs == nullptr || *theirs != value) return false;
        }
        return true;
    }

private:
    std::vector<Entry> entries_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace tarnwick
