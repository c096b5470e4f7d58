#include "archive/MboxEnvelope.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

TEST(MboxEnvelope, MatchesTheEnvelopeLinesOfMbox) {
    const std::pair<std::string, bool> lines[] = {
        {"From sender Sat Jan  3 01:05:34 1996", true},
        {"From sender Sat Jan  3 01:05:34 +0100 1996", true},  // zone word
        {"From sender Sat Jan  3 01:05 1996", true},           // no seconds
        {"From sender Sat Jan  3 01:05:34 1996 remote from host", true},
        {"From: sender Sat Jan  3 01:05:34 1996", false},
        {"from sender Sat Jan  3 01:05:34 1996", false},
        {"From sender Jan  3 01:05:34 1996", false},
        {"From sender sat Jan  3 01:05:34 1996", false},
        {"From sender Sat jan  3 01:05:34 1996", false},
        {"From sender Sat Jan  3 1:05:34 1996", false},
        {"From sender Sat Jan  3 01:05:34 96", false},
        {"From sender Sat Foo  3 01:05:34 1996", true},  // any capital and two small letters
        {"From sender Sat Jan  3 01:05:34 1996\r\n", true},
        {"From sender Sat Jan  3 01:05:34 1996\n", true},
        {"From sender Sat Jan  3 01:05:34 1996\n\n", true},  // the tail's white space takes the first
        {"From sender Sat Jan  3 01:05:34 1996x\n", false},
        {"From sender\tSat Jan  3 01:05:34 1996", true},      // a tab as separator
        {"From sender \t Sat\tJan\v3\f01:05:34\r1996", true},  // \s: tab, VT, FF, CR too
        {"From sender Sat Jan  3 01:05:34 CET 1996", true},   // a zone name
        {"From sender Sat Jan  3 01:05:34 +0100 CET 1996", false},  // one zone word at most
        {"From sender Sat Jan 31 23:59:59 2024\nnext", true},  // the tail's white space takes the line feed
        {"From sender Sat Jan 31 23:59:59 2024 x\ny", false},  // "." stops at a line feed
        {"From a Mon Jan 1 00:00 0000", true},                // 27 characters, the shortest
        {"From a Mon Jan 1 00:00 000", false},                // 26 characters
        {"From  sender Sat Jan  3 01:05:34 1996", false},     // the sender right after "From "
        {" From sender Sat Jan  3 01:05:34 1996", false},
        {"From sender Sat Jan  3 01:05:34 19967", false},
        {"From sender Sat Jan  3 01:05:34 1996x", false},
        {"From s\xC3\xA9nder Sat Jan  3 01:05:34 1996", true},  // 8-bit bytes read as "?"
        // A fullwidth year reads as "???" once the line is ASCII: no year.
        {"From sender Sat Jan  3 01:05:34 \xEF\xBC\x91\xEF\xBC\x99\xEF\xBC\x99\xEF\xBC\x96", false},
        {"From sender Sat Jan  3 01:05:34 \xA0" "1996", false},  // NBSP is no blank
        {"From sender Sat Jan  3 01:05:34 \xA0 1996", true},     // but a zone word of "?"
        {"From sender Sat Jan \xEF\xBC\x93 01:05:34 1996", false},
        {"", false},
    };
    for (const auto& [line, match] : lines) EXPECT_EQ(MboxEnvelope::Matches(line), match) << line;
}

}  // namespace
}  // namespace tarnwick
