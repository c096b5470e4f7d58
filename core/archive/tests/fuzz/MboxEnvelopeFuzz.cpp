// libFuzzer target over mbox envelope lines: RE2's matcher must accept exactly the lines that the
// pattern accepts when every class is read as ASCII, here through std::regex (a backtracking engine,
// so inputs are kept short). Any line on which the two differ is a finding.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "archive/MboxEnvelope.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 160) return 0;
    // ECMAScript's \s and \d are ASCII for char, its "." also stops at CR, and its $ only at the end:
    // the last two are written out as the mbox pattern means them.
    static const std::regex reference(
        R"(^From \S+[ \t]+(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)\s+[A-Z][a-z]{2}\s+\d{1,2}\s+\d{2}:\d{2}(?::\d{2})?\s+(?:\S+\s+)?\d{4}(?:\s+[^\n]*)?\n?$)");
    const std::string line(reinterpret_cast<const char*>(data), size);
    tarnwick::testing::Require(tarnwick::MboxEnvelope::Matches(line) == std::regex_search(line, reference),
                               "the envelope matcher agrees with the pattern");
    return 0;
}
