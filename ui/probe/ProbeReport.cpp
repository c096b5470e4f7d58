/*
 * Formats measurements as report lines, sends each to a stream and optionally to a file, and reads
 * two of the figures from the kernel's /proc records. The environment is consulted each time a
 * report is made, so a change of the variable takes effect with the next one.
 */
#include "probe/ProbeReport.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/Errors.h"

namespace tarnwick {

ProbeReport::ProbeReport(std::ostream& out, std::optional<std::filesystem::path> file)
    : out_(out), file_(std::move(file)) {}

ProbeReport ProbeReport::FromEnvironment(std::ostream& out) {
    const char* file = std::getenv("TARNWICK_REPORT");
    if (file == nullptr || *file == '\0') return ProbeReport(out, std::nullopt);
    return ProbeReport(out, std::filesystem::path(file));
}

std::string ProbeReport::Line(std::string_view name, double value) {
    // printf's "%.2f" in the C locale: a dot whatever the user's locale (the window never sets LC_NUMERIC).
    if (!std::isfinite(value)) value = 0;
    char number[64];
    std::snprintf(number, sizeof number, "%.2f", value);
    std::string text(number);
    // If the locale did produce a comma, 1234,57 still becomes 1234.57.
    for (char& c : text)
        if (c == ',') c = '.';
    return std::string(name) + "=" + text;
}

void ProbeReport::Write(std::string_view name, double value) {
    const std::string line = Line(name, value);
    out_ << line << std::endl;
    if (!file_) return;
    // Append mode keeps the lines already in the file.
    std::ofstream file(*file_, std::ios::binary | std::ios::app);
    file << line << '\n';
    // Flushing first brings a failed disk write to light before the state is tested.
    file.flush();
    if (!file) throw IOException("Rapport inaccessible");
}

double ProbeReport::SinceProcessStart() {
    // Field 22 of /proc/self/stat: the start in clock ticks after boot; CLOCK_BOOTTIME is the same clock.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name in parentheses may itself contain spaces or ')', so parsing starts after
    // the last one, at field 3.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start = 0;
    for (int index = 3; fields >> field; ++index)
        if (index == 22) {
            start = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    // With 100 ticks per second, a start of 12345 ticks is 123450 ms after boot.
    const double startMs = static_cast<double>(start) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return std::max(0.0, nowMs - startMs);
}

double ProbeReport::ResidentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0, resident = 0;
    statm >> size >> resident;
    // The kernel counts pages: 20000 pages of 4096 bytes give 81.92.
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

}  // namespace tarnwick
