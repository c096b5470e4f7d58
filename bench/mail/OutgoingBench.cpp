// Memory and time of sending one message with a large attachment: compose, send to the private SMTP
// sink, file the sent copy on the private Dovecot. The attachment's bytes are in memory before the
// first step, as the composer holds them; what each step adds on top of that is its peak resident
// memory (VmHWM, reset before each step) over the resident memory before composing. Prints each step's
// time and growth, and the largest growth over the attachment's size; target: at most 1.5.
//
// TARNWICK_BENCH_ATTACHMENT_MB changes the attachment's size (20 by default; the sink takes 32 MiB
// of message at most, about 23 MB of attachment once encoded).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "store/MailFolder.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Makes VmHWM start again from the current resident size.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Step {
    const char* name;
    double seconds;
    long growthKb;
};

Step Measure(const char* name, long baselineKb, const std::function<void()>& work) {
    ResetPeak();
    const auto start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {name, seconds, StatusKb("VmHWM") - baselineKb};
}

int Run() {
    const char* setting = std::getenv("TARNWICK_BENCH_ATTACHMENT_MB");
    const long megabytes = setting != nullptr && std::atol(setting) > 0 ? std::atol(setting) : 20;
    auto& peers = testing::MailPeers::Get();
    peers.Dovecot.Doveadm({"mailbox", "create", "-u", "alice@example.test", "Bench Sent"});
    const MailFolder sent{.Path = "Bench Sent", .View = FolderSlot::Sent};
    auto transport = testing::AliceTransport();

    // One small message first, so that what the libraries set up once (TLS, the trust store, GMime's
    // tables) is not counted against the large one.
    auto warm = transport.Compose("bob@example.test", "", "", "Warm-up", "x", {}, "", false, std::nullopt,
                                  std::nullopt, std::nullopt);
    transport.Send(warm.get(), {});
    transport.SaveSent(warm.get(), sent, {});
    warm.reset();

    // Random bytes: nothing a compressor or a line-end conversion could make smaller.
    std::vector<Upload> files{{"rapport.pdf", Bytes(static_cast<std::size_t>(megabytes) * 1000 * 1000)}};
    std::mt19937_64 random(57);
    std::generate(files[0].Data.begin(), files[0].Data.end(),
                  [&] { return static_cast<std::uint8_t>(random()); });
    const long baselineKb = StatusKb("VmRSS");

    MimeMessagePtr message;
    std::vector<Step> steps;
    steps.push_back(Measure("compose", baselineKb, [&] {
        message = transport.Compose("bob@example.test", "", "", "Rapport", "Ci-joint le rapport.", files, "",
                                    false, std::nullopt, std::nullopt, std::nullopt);
    }));
    steps.push_back(Measure("send", baselineKb, [&] { transport.Send(message.get(), {}); }));
    steps.push_back(Measure("sent copy", baselineKb, [&] { transport.SaveSent(message.get(), sent, {}); }));

    const double attachmentKb = static_cast<double>(files[0].Data.size()) / 1024.0;
    long worst = 0;
    std::printf("attachment %ld MB, resident before composing %ld kB\n", megabytes, baselineKb);
    for (const Step& step : steps) {
        std::printf("%-10s %8.3f s  peak growth %8ld kB  (%.2fx the attachment)\n", step.name, step.seconds,
                    step.growthKb, static_cast<double>(step.growthKb) / attachmentKb);
        worst = std::max(worst, step.growthKb);
    }
    const double ratio = static_cast<double>(worst) / attachmentKb;
    std::printf("largest growth over the attachment: %.2f (target at most 1.50) %s\n", ratio,
                ratio <= 1.5 ? "ok" : "MISSED");
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() {
    return tarnwick::Run();
}
