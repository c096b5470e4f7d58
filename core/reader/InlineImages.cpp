#include "reader/InlineImages.h"

namespace tarnwick {

bool InlineImages::Add(std::string key, std::string dataUrl) {
    if (index_.contains(key)) return false;
    index_.emplace(key, entries_.size());
    total_ += dataUrl.size();
    entries_.emplace_back(std::move(key), std::move(dataUrl));
    return true;
}

const std::string* InlineImages::Find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace tarnwick
