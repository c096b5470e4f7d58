#include "archive/MboxEnvelope.h"

#include <re2/re2.h>

namespace tarnwick {
namespace {

// RE2's \s leaves out VT and its $ does not stop before a final line feed: both are written out.
// Latin-1 mode reads every byte as one character, so that bytes of 0x80 and above are neither white
// space nor letters nor digits, as the "?" they stand for.
const RE2& Pattern() {
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        return RE2(R"(From [^\t\n\v\f\r ]+[ \t]+(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)[\t\n\v\f\r ]+[A-Z][a-z]{2})"
                   R"([\t\n\v\f\r ]+[0-9]{1,2}[\t\n\v\f\r ]+[0-9]{2}:[0-9]{2}(?::[0-9]{2})?[\t\n\v\f\r ]+)"
                   R"((?:[^\t\n\v\f\r ]+[\t\n\v\f\r ]+)?[0-9]{4}(?:[\t\n\v\f\r ]+[^\n]*)?\n?)",
                   options);
    }();
    return pattern;
}

}  // namespace

bool MboxEnvelope::Matches(std::string_view line) {
    // 27 characters is the shortest line that can match: "From a Mon Jan 1 00:00 0000".
    if (line.size() < 27 || !line.starts_with("From ")) return false;
    return RE2::FullMatch(line, Pattern());
}

}  // namespace tarnwick
