#pragma once
// The probe's report lines, without widgets: "name=value" with exactly two decimals and a dot, written on
// standard output and, when TARNWICK_REPORT names a file, appended to it with a line feed (UTF-8 without a
// byte-order mark). With TARNWICK_REPORT unset nothing is written to disk.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnwick {

class ProbeReport {
public:
    // Report file from the environment (none when unset or empty).
    ProbeReport(std::ostream& out, std::optional<std::filesystem::path> file);
    static ProbeReport FromEnvironment(std::ostream& out);

    static std::string Line(std::string_view name, double value);
    // Writes one line; a report file that cannot be written fails with IOException.
    void Write(std::string_view name, double value);

    // Milliseconds since this process started, from the kernel's record of its start.
    static double SinceProcessStart();
    // The resident memory of this process in millions of bytes.
    static double ResidentMegabytes();

private:
    std::ostream& out_;
    std::optional<std::filesystem::path> file_;
};

}  // namespace tarnwick
