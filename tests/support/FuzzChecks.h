#pragma once
// What every fuzz target asserts besides its reader's own rules: a broken rule aborts with its reason,
// which libFuzzer reports as the finding (with the input that broke it).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "text/Utf16.h"

namespace tarnwick::testing {

inline void Require(bool holds, const char* rule) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", rule);
    std::abort();
}

// Text that enters the program from outside is valid UTF-8 once a reader has it.
inline void RequireUtf8(std::string_view text, const char* what) {
    if (IsValidUtf8(text)) return;
    std::fprintf(stderr, "broken: %s is not valid UTF-8\n", what);
    std::abort();
}

inline void RequireUtf8(const std::string& text, const char* what) { RequireUtf8(std::string_view(text), what); }

inline void RequireUtf8(const std::optional<std::string>& text, const char* what) {
    if (text) RequireUtf8(std::string_view(*text), what);
}

}  // namespace tarnwick::testing
