// An mbox of TARNWICK_BENCH_MBOX_GIB GiB (20 by default) imported into a fresh encrypted profile, end to
// end: generated as it goes (about 80 KB a message, a quarter with a base64 attachment, one 63 MiB and
// one 70 MB message near the start) and written into a pipe that LocalMailImport::ImportLocalMail reads,
// so no input file is ever on the disk; each message is its own commit. The profile lives in a new
// folder under $TMPDIR, removed at the end; the run refuses to start with less than 30 GB free there.
//
// Prints one line:
//   mbox-import: <MB/s> MB/s, <msg/s> msg/s, peak <MB> MB, growth <MB> MB
// where growth is the resident memory after the last GiB read less the one after the second.
// Targets: at least 25 MB/s and 250 messages/s, peak at most 400 MB, growth at most 32 MB.
//
// --split-only: the splitter alone over the same kind of stream held in memory (no store, no pipe):
//   mbox-split: <MB/s> MB/s        target: at least 400 MB/s
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/LocalMailImport.h"
#include "archive/MboxSplitter.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "support/BenchMain.h"
#include "support/FreshProfile.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t GiB = 1ull << 30;
constexpr double MB = 1e6;

std::uint64_t Gibibytes() {
    const char* setting = std::getenv("TARNWICK_BENCH_MBOX_GIB");
    const long value = setting != nullptr ? std::atol(setting) : 20;
    if (value < 1) throw std::runtime_error("TARNWICK_BENCH_MBOX_GIB must be 1 or more");
    return static_cast<std::uint64_t>(value);
}

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / MB;
}

double PeakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0 / MB;
}

// Generates the mbox message by message: unique headers over shared bodies, so generating costs a copy.
class MboxGenerator {
public:
    MboxGenerator() {
        const std::string words = "Bonjour à toutes et à tous, voici le compte rendu de la réunion de jeudi matin.";
        while (text_.size() < 78'000) text_ += words + " " + std::to_string(text_.size()) + "\n";
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::uint32_t seed = 12345;
        for (int i = 0; i < 800; ++i) {  // 800 lines of 76 characters: about 60 KB of attachment
            for (int j = 0; j < 76; ++j) {
                seed = seed * 1'103'515'245u + 12'345u;
                attachment_ += alphabet[(seed >> 16) % 64];
            }
            attachment_ += '\n';
        }
        shortText_ = text_.substr(0, 20'000);
        shortText_ = shortText_.substr(0, shortText_.rfind('\n') + 1);
    }

    // Hands message `index` with its envelope line to `put`, in pieces: the two large messages are
    // never held whole by the generator, so its memory does not count in the import's peak.
    template <class Put>
    void Emit(std::uint64_t index, Put&& put) const {
        char head[512];
        const int n = std::snprintf(
            head, sizeof head,
            "From sender%llu@example.test Tue Mar  5 10:00:00 2024\n"
            "From: Expéditeur %llu <sender%llu@example.test>\nTo: alice@example.test\n"
            "Subject: Message %llu du banc d'essai\nDate: Tue, 05 Mar 2024 10:%02llu:%02llu +0000\n"
            "Message-ID: <%llu@bench.example.test>\nMIME-Version: 1.0\n",
            static_cast<unsigned long long>(index % 500), static_cast<unsigned long long>(index % 500),
            static_cast<unsigned long long>(index % 500), static_cast<unsigned long long>(index),
            static_cast<unsigned long long>(index / 60 % 60), static_cast<unsigned long long>(index % 60),
            static_cast<unsigned long long>(index));
        put(std::string_view(head, static_cast<std::size_t>(n)));
        if (index == 3 || index == 7) {
            // One message of 63 MiB and one of 70 MB, both plain text.
            std::size_t left = index == 3 ? 63 * 1024 * 1024 : 70'000'000;
            put("Content-Type: text/plain; charset=utf-8\n\n");
            while (left > 0) {
                const std::size_t piece = std::min(left, text_.size());
                put(std::string_view(text_).substr(0, piece));
                left -= piece;
            }
            put("\n\n");
        } else if (index % 4 == 0) {
            put("Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; charset=utf-8\n\n");
            put(shortText_);
            put("--b\nContent-Type: application/octet-stream; name=\"piece.bin\"\n"
                "Content-Disposition: attachment; filename=\"piece.bin\"\nContent-Transfer-Encoding: base64\n\n");
            put(attachment_);
            put("--b--\n\n");
        } else {
            put("Content-Type: text/plain; charset=utf-8\n\n");
            put(text_);
            put("\n");
        }
    }

private:
    std::string text_, shortText_, attachment_;
};

// The read end of the pipe, counting what it gives and noting the resident memory after each GiB.
class CountingReader final : public ForwardReader {
public:
    explicit CountingReader(int fd) : inner_(fd) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        const std::size_t n = inner_.Read(buffer);
        total += n;
        while (total >= (residentAfter.size() + 1) * GiB) residentAfter.push_back(ResidentMb());
        return n;
    }
    std::uint64_t total = 0;
    std::vector<double> residentAfter;  // [k]: after k + 1 GiB

private:
    DescriptorReader inner_;
};

void WriteAll(int fd, std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("write: ") + std::strerror(errno));
        }
        at += static_cast<std::size_t>(n);
    }
}

int Import() {
    const std::uint64_t size = Gibibytes() * GiB;
    TempDirectory folder("Tarnwick-mbox-bench-");
    struct statvfs volume{};
    if (statvfs(folder.path().c_str(), &volume) != 0) throw std::runtime_error("statvfs failed");
    const double freeGb = double(volume.f_bavail) * double(volume.f_frsize) / 1e9;
    if (freeGb < 30.0) {
        std::fprintf(stderr, "archive_bench: %.1f GB free under %s, 30 GB needed; not started\n", freeGb,
                     folder.path().parent_path().c_str());
        return 1;
    }
    AccountCache store(testing::FreshProfileDatabase(folder.path()));
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // A reader that stops early closes its end: the writer's next write then fails instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const MboxGenerator generator;
        std::string batch;
        std::uint64_t written = 0;
        try {
            // Pieces are gathered up to 1 MB, so the pipe sees large writes.
            const auto flush = [&] {
                WriteAll(fds[1], batch);
                written += batch.size();
                batch.clear();
            };
            for (std::uint64_t index = 0; written < size; ++index) {
                generator.Emit(index, [&](std::string_view piece) {
                    batch += piece;
                    if (batch.size() >= 1'000'000) flush();
                });
            }
            flush();
        } catch (const std::exception&) {
        }
        ::close(fds[1]);
    });
    CountingReader reader(fds[0]);
    const auto start = Clock::now();
    MailImport counts;
    try {
        counts = LocalMailImport::ImportLocalMail(store, reader, true, {}, {}, false);
    } catch (...) {
        ::close(fds[0]);
        writer.join();
        throw;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    ::close(fds[0]);
    if (counts.TooLarge != 1 || counts.Invalid != 0 || counts.Duplicates != 0)
        throw std::runtime_error("unexpected counts: " + std::to_string(counts.Added) + " added, " +
                                 std::to_string(counts.TooLarge) + " too large, " + std::to_string(counts.Invalid) +
                                 " invalid, " + std::to_string(counts.Duplicates) + " duplicates");
    const std::vector<double>& after = reader.residentAfter;
    const double growth = after.size() >= 2 ? after.back() - after[1] : 0.0;
    std::printf("mbox-import: %.1f MB/s, %.0f msg/s, peak %.0f MB, growth %.1f MB\n", double(reader.total) / MB / seconds,
                double(counts.Processed()) / seconds, PeakMb(), growth);
    return 0;
}

int SplitOnly() {
    const std::uint64_t size = Gibibytes() * GiB;
    // About 256 MB of messages held once, fed again and again.
    const MboxGenerator generator;
    std::string block;
    for (std::uint64_t index = 8; block.size() < 256'000'000; ++index)
        generator.Emit(index, [&](std::string_view piece) { block += piece; });
    std::uint64_t messages = 0, fed = 0;
    MboxSplitter splitter([&](const MboxSplitter::Message&) { ++messages; }, 67'108'864);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
    const auto start = Clock::now();
    while (fed < size) {
        for (std::size_t at = 0; at < block.size() && fed < size; at += LocalMailImport::ChunkSize) {
            const std::size_t n = std::min<std::size_t>(LocalMailImport::ChunkSize, block.size() - at);
            splitter.Feed({bytes + at, n});
            fed += n;
        }
    }
    splitter.Finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (messages == 0) throw std::runtime_error("no message split");
    std::printf("mbox-split: %.1f MB/s\n", double(fed) / MB / seconds);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    const bool splitOnly = argc > 1 && std::strcmp(argv[1], "--split-only") == 0;
    return tarnwick::testing::Guarded("archive_bench", splitOnly ? tarnwick::SplitOnly : tarnwick::Import);
}
