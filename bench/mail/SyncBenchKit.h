#pragma once
// What the synchronisation benchmarks share: their settings, the clock and CPU time of a phase, the
// median and spread of the rounds, mbsync as the baseline, and the bench account.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "support/BenchMain.h"
#include "support/Subprocess.h"

namespace tarnwick::bench {

// A positive whole number from the environment, else the fallback.
inline int Setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

inline double CpuNow() {
    timespec at{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

// Wall time of the work; its CPU time in this process goes to cpu when given.
inline double Seconds(const std::function<void()>& work, double* cpu = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuNow();
    work();
    if (cpu != nullptr) *cpu = CpuNow() - cpuStart;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The rounds' lowest and highest values, so that a ratio's spread shows beside its median.
inline std::string Spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f", values.front(), values.back());
    return text;
}

// Each round's ratio of ours to mbsync's.
inline std::vector<double> Ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> out;
    for (std::size_t i = 0; i < ours.size(); ++i) out.push_back(ours[i] / theirs[i]);
    return out;
}

// mbsync pulling the folders the patterns name ("INBOX", "*") into an empty maildir of its own, its
// state kept beside it, without an fsync per message: the comparison is with mbsync at its fastest.
class Mbsync {
public:
    Mbsync(const std::filesystem::path& root, const std::string& user, int port,
           const std::filesystem::path& authority, const std::string& patterns)
        : root_(root) {
        std::filesystem::create_directories(root_ / "mail");
        std::ofstream(root_ / "mbsyncrc") << "FSync no\n\nIMAPAccount bench\nHost localhost\nPort " << port << "\nUser "
                                          << user << "\nPass secret\nSSLType IMAPS\nCertificateFile "
                                          << authority.string()
                                          << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath "
                                          << (root_ / "mail").string() << "/\nInbox "
                                          << (root_ / "mail" / "INBOX").string()
                                          << "\nSubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear :local:\n"
                                             "Patterns "
                                          << patterns << "\nSync Pull\nCreate Near\nSyncState *\n";
    }
    void Run() const {
        std::string output;
        if (testing::Subprocess::Run({"mbsync", "-q", "-c", (root_ / "mbsyncrc").string(), "bench"}, &output) != 0)
            throw std::runtime_error("mbsync failed: " + output);
    }

private:
    std::filesystem::path root_;
};

// The bench account of the user on the loopback port, password "secret".
inline Profile Account(const std::string& user, int port) {
    Profile p;
    p.Address = user;
    p.Incoming = Endpoint{"localhost", port, false, user};
    p.Outgoing = Endpoint{"localhost", port, false, user};
    return p;
}

using testing::Guarded;

}  // namespace tarnwick::bench
