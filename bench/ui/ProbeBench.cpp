// The window's own figures, as "tarnwick --probe" measures them over the demonstration mailboxes: the
// start-up time, the median of twenty mailbox switches and of twenty searches, and the resident memory,
// each the median of the runs (the program runs offscreen on a home of its own, its report lines going
// to a temporary TARNWICK_REPORT file).
//
//   probe_bench           five runs
//   probe_bench N         N runs
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/Files.h"
#include "support/Subprocess.h"

namespace {

namespace fs = std::filesystem;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnwick;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path program = fs::path(TARNWICK_PROGRAM);
    std::map<std::string, std::vector<double>> figures;
    for (int run = 0; run < runs; ++run) {
        TempDirectory home("Tarnwick-probe-bench-");
        const fs::path report = home.path() / "report.txt";
        testing::Subprocess probe({program.string(), "--probe"},
                                  {{"HOME", home.path().string()},
                                   {"XDG_DATA_HOME", (home.path() / "data").string()},
                                   {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                   {"QT_QPA_PLATFORM", "offscreen"},
                                   {"TARNWICK_REPORT", report.string()}});
        if (const int code = probe.Wait(); code != 0) {
            std::fprintf(stderr, "probe run %d ended with %d\n", run, code);
            return 1;
        }
        std::map<std::string, std::vector<double>> lines;
        std::istringstream in(ReadAllText(report));
        for (std::string line; std::getline(in, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                lines[line.substr(0, equals)].push_back(std::strtod(line.c_str() + equals + 1, nullptr));
        for (auto& [name, values] : lines) figures[name].push_back(Median(values));
    }
    std::printf("probe over %d runs (medians)\n", runs);
    for (const char* name : {"startup_ms", "switch_ms", "search_ms", "rss_text_mb"})
        std::printf("  %-12s %10.2f\n", name, Median(figures[name]));
    return 0;
}
