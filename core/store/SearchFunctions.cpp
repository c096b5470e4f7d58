#include "store/SearchFunctions.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>

#include "store/Sqlite.h"

namespace tarnwick {
namespace {

constexpr std::array<char, 128> kAsciiUpper = [] {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>(i >= 'a' && i <= 'z' ? i - 32 : i);
    return t;
}();

// Appends text folded to out. For the text index (clean) NUL becomes a blank and malformed bytes U+FFFD, so the
// index's tokenizer never joins them with the characters around them; a search text holding either is
// never looked up in the index.
void FoldInto(std::string_view text, std::string& out, bool clean = false) {
    out.reserve(out.size() + text.size() + 8);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        // Mail text is mostly ASCII: fold whole runs of it without decoding.
        int32_t run = i;
        while (run < n && s[run] < 0x80) ++run;
        if (run > i) {
            std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(run - i));
            for (int32_t k = i; k < run; ++k) out[at++] = clean && s[k] == 0 ? ' ' : kAsciiUpper[s[k]];
            i = run;
            if (i >= n) break;
        }
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c < 0 || c > 0xFFFF) {
            // Malformed bytes and surrogate pairs (each unit alone has no case) stay as they were.
            if (clean && c < 0) {
                out.append("\xEF\xBF\xBD");
                continue;
            }
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        UChar32 upper = u_toupper(c);
        if (upper > 0xFFFF) upper = c;
        char buffer[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, upper);
        out.append(buffer, static_cast<std::size_t>(length));
    }
}

std::string_view ArgumentText(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

void MailContains(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    const auto* needle = static_cast<const std::string*>(sqlite3_user_data(context));
    sqlite3_result_int(context, ContainsFolded(ArgumentText(argv[0]), *needle) ? 1 : 0);
}

void MailUpper(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    std::string folded = FoldUpperUnits(ArgumentText(argv[0]));
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void DeleteNeedle(void* p) { delete static_cast<std::string*>(p); }

constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;

}  // namespace

std::string FoldUpperUnits(std::string_view text) {
    std::string out;
    FoldInto(text, out);
    return out;
}

void AppendIndexFolded(std::string_view text, std::string& out) { FoldInto(text, out, true); }

bool ContainsFolded(std::string_view text, std::string_view foldedNeedle) {
    if (foldedNeedle.empty()) return true;
    // One buffer per thread: bodies of a few kilobytes are folded row after row.
    thread_local std::string folded;
    folded.clear();
    FoldInto(text, folded);
    if (folded.capacity() > (1u << 22) && folded.size() < (1u << 16)) folded.shrink_to_fit();
    return memmem(folded.data(), folded.size(), foldedNeedle.data(), foldedNeedle.size()) != nullptr;
}

SearchFunctions::SearchFunctions(sqlite3* db, std::string_view text) : db_(db) {
    int rc = sqlite3_create_function_v2(db, "mail_upper", 1, kFlags, nullptr, MailUpper, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(db, rc);
    if (text.empty()) {
        // A function left by an earlier query on this pooled handle must not answer for this one.
        sqlite3_create_function_v2(db, "mail_contains", 1, kFlags, nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    auto* needle = new std::string(FoldUpperUnits(text));
    rc = sqlite3_create_function_v2(db, "mail_contains", 1, kFlags, needle, MailContains, nullptr, nullptr,
                                    DeleteNeedle);
    // On failure SQLite has already run the destructor on the needle.
    if (rc != SQLITE_OK) ThrowSqlite(db, rc);
    contains_ = true;
}

SearchFunctions::~SearchFunctions() {
    if (!db_) return;
    if (contains_)
        sqlite3_create_function_v2(db_, "mail_contains", 1, kFlags, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tarnwick
