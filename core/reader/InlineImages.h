#pragma once
// The inline images of one message: the reference the HTML uses ("cid:" + Content-ID, or the
// Content-Location) to a data URL, in the order the message holds them. That order matters: the
// store's sender-logo lookup takes the first qualifying image.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick {

class InlineImages {
public:
    using Entry = std::pair<std::string, std::string>;

    // Adds the entry unless the key is already present (the first image of a key stays).
    bool Add(std::string key, std::string dataUrl);
    // Keys are compared exactly.
    const std::string* Find(std::string_view key) const;
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    // Characters of all data URLs together.
    std::size_t TotalLength() const noexcept { return total_; }
    std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

    bool operator==(const InlineImages& other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t total_ = 0;
};

}  // namespace tarnwick
