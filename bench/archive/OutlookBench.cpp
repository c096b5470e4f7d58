// OutlookMessage::Read of one 64 MiB note, most of it a Unicode body (a long French thread, as a
// large export carries), with its recipients and an HTML copy it does not need to read. Prints the
// median time of the rounds and the peak memory the read adds (in a forked child, the file already in
// memory) over the file's size. Targets: at most 150 ms, at most 2.0 times the file.
//
// TARNWICK_BENCH_ROUNDS changes the number of rounds (9 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/OutlookMessage.h"
#include "archive/tests/NoteFile.h"
#include "support/ChildPeak.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

Bytes LargeNote(std::size_t size) {
    testing::NoteFile note = testing::NoteFile::Note("Re: Compte rendu de la réunion du comité");
    note.Root.Text(0x0C1A, "Anne Martin").Text(0x5D01, "anne@example.test");
    note.Root.Set(0x00390040, testing::FileTime(1'700'000'000));
    for (int i = 0; i < 40; ++i) note.AddRecipient(1 + i % 2, "Destinataire " + std::to_string(i), "d" + std::to_string(i) + "@example.test");
    const std::string line = "Bonjour à tous, voici le compte rendu détaillé de la réunion de jeudi. ";
    // The line is 71 UTF-16 units; room is left for the directory and the other streams.
    const std::size_t lines = (size - 1'000'000) / 2 / 71;
    std::string body;
    body.reserve(lines * line.size());
    for (std::size_t i = 0; i < lines; ++i) body += line;
    note.Root.Text(0x1000, body);
    note.Root.Binary(0x1013, testing::Raw("<html><body><p>" + line + "</p></body></html>"));
    return note.Write();
}

}  // namespace
}  // namespace tarnwick

int main() {
    using namespace tarnwick;
    const char* setting = std::getenv("TARNWICK_BENCH_ROUNDS");
    const int rounds = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 9;
    try {
        const Bytes file = LargeNote(64 * 1024 * 1024);
        if (file.size() > 64 * 1024 * 1024) throw std::runtime_error("the note is over 64 MiB");
        const long peak = testing::PeakKilobytesAdded([&] {
            if (OutlookMessage::Read(file, {}).Body.empty()) std::abort();
        });
        std::vector<double> seconds;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            const MailFields fields = OutlookMessage::Read(file, {});
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (fields.Body.empty()) std::abort();
        }
        std::sort(seconds.begin(), seconds.end());
        const double megabytes = double(file.size()) / (1024.0 * 1024.0);
        const double ratio = double(peak) * 1024.0 / double(file.size());
        std::printf("OutlookMessage.Read of a %.1f MiB note, median of %d rounds: %.1f ms (target 150), "
                    "peak +%.1f MiB, %.2f times the file (target 2.0)\n",
                    megabytes, rounds, seconds[seconds.size() / 2] * 1000, double(peak) / 1024, ratio);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "outlook_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
