// The benchmarks' memory probe: a work that throws or dies in its child is reported, never waited for.
#include "support/ChildPeak.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tarnwick {
namespace {

std::string FailureOf(const std::function<void()>& work) {
    try {
        testing::PeakKilobytesAdded(work);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(ChildPeak, MeasuresTheWorkAndReportsAThrowOrADeathInsteadOfHanging) {
    const long added = testing::PeakKilobytesAdded([] {
        std::vector<char> block(64 << 20, 1);
        if (block[12345] != 1) std::abort();
    });
    EXPECT_GE(added, 60 * 1024);
    EXPECT_EQ(FailureOf([] { throw std::invalid_argument("no document"); }), "the work threw in the child: no document");
    EXPECT_EQ(FailureOf([] { throw 7; }), "the work threw in the child: (an exception of no standard type)");
    EXPECT_EQ(FailureOf([] { std::_Exit(3); }), "the child ended without its answer (exit status 3)");
    EXPECT_EQ(FailureOf([] { std::abort(); }).rfind("the child was ended by signal 6", 0), 0u);
}

}  // namespace
}  // namespace tarnwick
