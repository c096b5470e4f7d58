#pragma once
// The texts of the interface in the window's language: translation through the catalog, formatting with
// the language's culture, the language list and the named texts that the window layout binds to.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "texts/Catalog.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {

struct Language {
    std::string_view Name;  // as shown in the language picker
    std::string_view Culture;
};

// Index 0 French (fr-CH), 1 English (en-GB), 2 Italian (it-CH), 3 German (de-CH), 4 Spanish (es-ES),
// 5 Portuguese (pt-PT).
const std::array<Language, kLanguageCount>& Languages();

// The text in the language: French comes back as it is without a lookup; a text missing from the
// catalog (user data, server replies) passes through unchanged.
std::string T(int language, std::string_view text);

// Formats the translated format text with the arguments in the language's culture.
template <class... Args>
std::string FormatText(int language, std::string_view format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> values{FormatArg(args)...};
    return Compose(T(language, format), values, language);
}

// "HH:mm" of a time of day given in minutes after midnight; 1,440 and more wrap around the day.
std::string ClockText(long minutes);

// Every catalog cell without "{" in all six languages.
const std::unordered_set<std::string, TextHash, std::equal_to<>>& FixedLabels();
// The text when it is a fixed label, else "[masqué]".
std::string SafeNotice(std::string_view text);

// The named texts of the window layout: resource key and French text, in binding order.
struct LayoutText {
    std::string_view Key;
    std::string_view French;
};
const std::array<LayoutText, 63>& LayoutTexts();
// What applying a language stores in the window's resources: each layout key with its translated text.
std::vector<std::pair<std::string_view, std::string>> LayoutResources(int language);

}  // namespace tarnwick
