#pragma once
// The envelope line ("From " line) that opens each message of an mbox file:
//   From sender Sat Jan  3 01:05:34 1996
// with an optional zone word before the year, optional seconds and anything after the year. The
// import splits an mbox stream on the lines it matches, and a file of unknown kind whose first line
// matches is taken for an mbox.
//
// The test is the pattern
//   ^From \S+[ \t]+(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)\s+[A-Z][a-z]{2}\s+\d{1,2}\s+\d{2}:\d{2}(?::\d{2})?
//   \s+(?:\S+\s+)?\d{4}(?:\s+.*)?$
// over the whole text, without multi-line mode: `$` matches at the end or before a final line feed,
// `.` is any character but a line feed. Callers hand the line over as bytes; a byte of 0x80 or above
// counts as "?", as the callers' ASCII reading of the line makes it, so `\s` is tab, LF, VT, FF, CR or
// blank and `\d` an ASCII digit. Matched with RE2 (linear time, no backtracking), compiled once.
#include <string_view>

namespace tarnwick {

class MboxEnvelope {
public:
    static bool Matches(std::string_view line);
};

}  // namespace tarnwick
