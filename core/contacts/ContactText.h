#pragma once
// Text rules shared by the contact model. Letter case follows the invariant (locale-free, one code point to
// one code point) mappings of Unicode so that keys and identifiers are the same on every machine; culture
// only enters where people read the result (sorting, searching).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class ContactText {
public:
    // Simple upper- and lower-case mappings, code point by code point (no "SS" for "ß").
    static std::string UpperInvariant(std::string_view text);
    static std::string LowerInvariant(std::string_view text);
    // Simple case folding: two texts that are equal "ignoring letter case" have the same fold.
    static std::string FoldCase(std::string_view text);
    static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
    static bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
    static bool ContainsIgnoreCase(std::string_view text, std::string_view part);

    static bool IsWhiteSpace(char32_t c);
    static std::string_view Trim(std::string_view text);
    static std::string_view TrimStart(std::string_view text);
    static bool IsBlank(std::string_view text) { return Trim(text).empty(); }
    // Trims and turns every run of white space into one space.
    static std::string CollapseWhiteSpace(std::string_view text);
    // Removes every white-space character.
    static std::string RemoveWhiteSpace(std::string_view text);
    // Turns every line-ending form (CR LF, CR, LF, form feed, U+0085, U+2028, U+2029) into LF.
    static std::string NormalizeLineEnds(std::string_view text);
    // LF line ends (and folding breaks) become CR LF.
    static std::string ToCrLf(std::string_view text);
    static std::vector<std::string_view> SplitOn(std::string_view text, char separator);
    // Decodes the Unicode scalar at a byte offset: its byte length (at least 1), and U+FFFD for a malformed
    // sequence (a lone surrogate among them), whose bytes are then skipped as ICU does.
    static std::size_t NextScalar(std::string_view text, std::size_t at, char32_t& scalar);

    // The form in which the contacts search compares texts: accents and letter case do not count.
    static std::string SearchKey(std::string_view text);
    // Orders two display texts as a reader of the language expects ("fr", "en", "de", ...): negative,
    // zero or positive. Without case, letter case alone makes no order ("émile" and "Émile" are equal).
    static int Compare(std::string_view a, std::string_view b, std::string_view language, bool caseMatters = true);
    // The bytes that order texts as Compare without case does, for sorting many rows with one collation
    // each (the raw text when the language has no collator).
    static std::string SortKey(std::string_view text, std::string_view language);
    // Full Unicode case folding ("Straße" and "STRASSE" fold alike), for substring tests that ignore case.
    static std::string FullFold(std::string_view text);
};

// One query searched in many texts as a reader of the language matches words: the language's collation
// at primary strength, so letter case and accents do not count ("zoe" finds "Zoé", "STRASSE" finds
// "Straße"). The search is opened once for the query and moved from text to text. Not shared between
// threads. Without a collator for the language (ICU data missing) it falls back to SearchKey texts.
class CultureSearch {
public:
    CultureSearch(std::string_view query, std::string_view language);
    ~CultureSearch();
    CultureSearch(const CultureSearch&) = delete;
    CultureSearch& operator=(const CultureSearch&) = delete;

    // An empty query is in every text; nothing else is in an empty text.
    bool Contains(std::string_view text);
    bool StartsWith(std::string_view text);

private:
    // The offset of the first match in text (UTF-16 units), or -1.
    int First(std::string_view text);
    struct State;
    std::unique_ptr<State> state_;
    std::string query_, fallback_;
};

}  // namespace tarnwick
