#include "contacts/CardPhoto.h"

#include <re2/re2.h>

#include <algorithm>

#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

// RE2 matches in linear time, so a card from a server cannot make this scan run away; that is the
// bound a time limit would give a backtracking engine.
const RE2& PhotoPattern() {
    static const RE2 pattern(R"re((?im)^(?:item\d+\.)?PHOTO(?:;[^:\r\n]*)?:(?P<value>[^\r\n]*(?:\r?\n[ \t][^\r\n]*)*))re");
    return pattern;
}

}  // namespace

bool MentionsPhoto(std::string_view text) {
    static constexpr std::string_view kWord = "photo";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), kWord.begin(), kWord.end(),
                       [&](char a, char b) { return lower(a) == b; }) != text.end();
}

std::optional<std::string> CardPhoto(const std::optional<std::string>& text) {
    if (!text || text->size() > 2'000'000) return std::nullopt;
    // Most cards have no photo: the substring test spares them the expression.
    if (!MentionsPhoto(*text)) return std::nullopt;
    re2::StringPiece value;
    if (!RE2::PartialMatch(*text, PhotoPattern(), &value)) return std::nullopt;
    return std::string(ContactText::Trim(std::string_view(value.data(), value.size())));
}

}  // namespace tarnwick
