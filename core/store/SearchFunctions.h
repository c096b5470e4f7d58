#pragma once
// The text functions of the message queries, defined on one connection for one query:
//   mail_contains(x): 1 when x holds the search text, letter case ignored, else 0 (only with a text);
//   mail_upper(x):    x upper-cased the same way (NULL stays NULL), for the sender filter.
// Both fold each UTF-16 unit with ICU's invariant simple upper-case mapping: no culture, no
// normalisation, so "É" matches "é" but not "e". Connections are pooled, so the functions are removed
// again when the registration ends: a later query on the same handle never sees an old search text.
#include <string>
#include <string_view>

struct sqlite3;

namespace tarnwick {

// Upper case per UTF-16 unit with invariant rules; supplementary characters (surrogate pairs) and
// malformed bytes are kept as they are.
std::string FoldUpperUnits(std::string_view text);
// Appends text folded like FoldUpperUnits, with NUL as a blank and malformed bytes as U+FFFD (the text
// index's form: neither can be part of a text the index is asked for).
void AppendIndexFolded(std::string_view text, std::string& out);
// True when needle (already folded) occurs in text after folding.
bool ContainsFolded(std::string_view text, std::string_view foldedNeedle);

class SearchFunctions {
public:
    // Defines mail_upper, and mail_contains when text is not empty. Register before preparing the
    // statements that use them, and let the statements go first.
    SearchFunctions(sqlite3* db, std::string_view text);
    SearchFunctions(SearchFunctions&& other) noexcept : db_(other.db_), contains_(other.contains_) {
        other.db_ = nullptr;
    }
    SearchFunctions(const SearchFunctions&) = delete;
    SearchFunctions& operator=(const SearchFunctions&) = delete;
    ~SearchFunctions();

    // Whether mail_contains is defined (the queries put the constant 1 in place of the filter otherwise).
    bool Filters() const noexcept { return contains_; }

private:
    sqlite3* db_;
    bool contains_ = false;
};

}  // namespace tarnwick
