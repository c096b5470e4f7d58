#include "calendar/Patterns.h"

#include <map>
#include <memory>
#include <shared_mutex>

#include "base/Errors.h"
#include "contacts/ContactText.h"

namespace tarnwick::Patterns {

const re2::RE2& Get(std::string_view pattern) {
    static std::shared_mutex mutex;
    static std::map<std::string, std::unique_ptr<re2::RE2>, std::less<>> cache;
    {
        std::shared_lock lock(mutex);
        if (auto it = cache.find(pattern); it != cache.end()) return *it->second;
    }
    auto compiled = std::make_unique<re2::RE2>(pattern, re2::RE2::Quiet);
    if (!compiled->ok()) throw ArgumentException("");
    std::unique_lock lock(mutex);
    auto [it, added] = cache.try_emplace(std::string(pattern), std::move(compiled));
    return *it->second;
}

bool Matches(std::string_view text, std::string_view pattern) {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), Get(pattern));
}

std::vector<std::string> All(std::string_view text, std::string_view pattern) {
    const re2::RE2& re = Get(pattern);
    std::vector<std::string> found;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    std::size_t at = 0;
    while (at <= text.size() && re.Match(input, at, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
        found.emplace_back(match.data(), match.size());
        const std::size_t end = static_cast<std::size_t>(match.data() - text.data()) + match.size();
        at = match.empty() ? end + 1 : end;
    }
    return found;
}

std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view rewrite) {
    std::string out(text);
    re2::RE2::GlobalReplace(&out, Get(pattern), re2::StringPiece(rewrite.data(), rewrite.size()));
    return out;
}

std::string_view LineName(std::string_view line) {
    return line.substr(0, std::min(line.find_first_of(";:"), line.size()));
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    return ContactText::SplitOn(text, '\n');
}

}  // namespace tarnwick::Patterns
