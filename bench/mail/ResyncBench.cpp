// The resync after another client changed 1 % of the flags, on loopback, beside mbsync's resync of the
// same changes on the same private Dovecot: one 20,000-message INBOX, and an account of 200 folders of
// 500 messages. Each round changes other messages, then runs our resync (as the mail check runs it)
// and mbsync's, each pulling the same changes. Prints the times (median of the rounds, lowest and
// highest round beside them, then every round), our time over mbsync's (target at most 0.6 in each
// round), our CPU time, and what the resync cost the store: the disk syncs of this process (fsync and
// fdatasync calls) and the database handles it opened (a pooled connection taken again opens none).
//
// Then whether the resync's cost follows the changes rather than the folder: 1,000 flags changed in an
// INBOX of 20,000 and in one of 500,000, ours alone (the larger's time over the smaller's, and the same
// of our CPU time, target at most 2.0).
//
// TARNWICK_BENCH_MESSAGES changes the INBOX size, TARNWICK_BENCH_FOLDERS the folder count,
// TARNWICK_BENCH_FOLDER_MESSAGES the size of each folder, TARNWICK_BENCH_ROUNDS the number of rounds,
// TARNWICK_BENCH_LARGE the larger INBOX of the last part; TARNWICK_BENCH_PARTS picks the parts to run
// ("inbox", "folders", "growth", any of them joined, all by default).
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SyncBenchKit.h"
#include "base/Files.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/BackgroundCheckpoints.h"
#include "store/ConnectionPool.h"
#include "store/MailTextIndex.h"
#include "support/DovecotPeer.h"
#include "support/TestCa.h"

namespace {

std::atomic<std::uint64_t> diskSyncs{0};

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The store's disk syncs, counted where SQLite makes them: this program's definitions stand before
// the C library's for the libraries it loads.
extern "C" int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    diskSyncs.fetch_add(1, std::memory_order_relaxed);
    return real(fd);
}
extern "C" int fdatasync(int fd) {
    static const auto real = Next<int (*)(int)>("fdatasync");
    diskSyncs.fetch_add(1, std::memory_order_relaxed);
    return real(fd);
}

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace bench;

const std::string kInboxUser = "inbox@example.test", kFoldersUser = "folders@example.test",
                  kSmallUser = "small@example.test", kLargeUser = "large@example.test";

struct Shape {
    std::string name;
    std::string user;
    std::vector<std::string> folders;
    int perFolder;  // messages in each folder
    int changes = 0;  // messages changed in each folder a round (none: 1 % of them)
    bool peer = true;  // mbsync runs beside ours
};

int Changes(const Shape& shape) { return shape.changes > 0 ? shape.changes : std::max(1, shape.perFolder / 100); }

struct Figures {
    std::vector<double> ours, theirs, cpu, syncs, opens;
    std::uint64_t firstSyncs = 0, firstOpens = 0;  // of the first synchronisation, for comparison
};

// Another client's change of 1 % of each folder's messages: the next slice of them flagged.
void Change(const testing::DovecotPeer& server, const Shape& shape, int round) {
    const int count = Changes(shape);
    const int first = 1 + (round * count) % (shape.perFolder - count);
    const std::string uids = std::to_string(first) + ":" + std::to_string(first + count - 1);
    for (const std::string& folder : shape.folders)
        if (server.Doveadm({"flags", "add", "-u", shape.user, "\\Flagged", "mailbox", folder, "uid", uids}) != 0)
            throw std::runtime_error("doveadm could not change " + folder);
}

Figures Run(const testing::DovecotPeer& server, const testing::TestCa& authority, const Shape& shape,
            const fs::path& work, int rounds) {
    const Profile account = Account(shape.user, server.ImapsPort());
    MailTransport transport(account, AccountSecret(nullptr, nullptr, "secret", "secret"));
    testing::ProfileStore profile(account);
    AccountCacheSync& store = *profile.sync;
    const std::uint64_t syncs = diskSyncs.load(), opens = ConnectionPool::OpenedCount();
    const int added = transport.SyncFolders(store, 0, std::nullopt, {}).Added;
    Figures f;
    f.firstSyncs = diskSyncs.load() - syncs;
    f.firstOpens = ConnectionPool::OpenedCount() - opens;
    const int expected = shape.perFolder * static_cast<int>(shape.folders.size());
    if (added != expected) throw std::runtime_error("first sync added " + std::to_string(added) + " messages");
    // A resync minutes after the first synchronisation finds the text index's pass done.
    MailTextIndex::Drain();
    BackgroundCheckpoints::Drain();
    const Mbsync mbsync(work / shape.user, shape.user, server.ImapsPort(), authority.AuthorityPem(), "*");
    if (shape.peer) mbsync.Run();
    std::fprintf(stderr, "%s: first synchronisation done, resyncs start\n", shape.name.c_str());
    // Round 0 warms both clients' caches and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        Change(server, shape, round);
        const std::uint64_t syncs = diskSyncs.load(), opens = ConnectionPool::OpenedCount();
        store.Written = 0;
        double cpu = 0;
        const double ours = Seconds([&] { transport.SyncFolders(store, 0, std::nullopt, {}); }, &cpu);
        const double syncCount = static_cast<double>(diskSyncs.load() - syncs);
        const double openCount = static_cast<double>(ConnectionPool::OpenedCount() - opens);
        // Some of the slice may be flagged already (the corpus flags a few messages): at most the slice.
        const int changed = Changes(shape) * static_cast<int>(shape.folders.size());
        if (store.Written == 0 || store.Written > changed)
            throw std::runtime_error("the resync wrote " + std::to_string(store.Written) + " rows of " +
                                     std::to_string(changed) + " changed");
        // Neither client pays for the other's leftovers: the index pass and the log copy are let finish.
        MailTextIndex::Drain();
        BackgroundCheckpoints::Drain();
        // Maildir file times have one-second grain: a run in the second the last one ended waits for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const double theirs = shape.peer ? Seconds([&] { mbsync.Run(); }) : 0;
        if (round == 0) continue;
        f.ours.push_back(ours);
        f.theirs.push_back(theirs);
        f.cpu.push_back(cpu);
        f.syncs.push_back(syncCount);
        f.opens.push_back(openCount);
    }
    return f;
}

int Main() {
    const int messages = Setting("TARNWICK_BENCH_MESSAGES", 20000);
    const int folderCount = Setting("TARNWICK_BENCH_FOLDERS", 200);
    const int perFolder = Setting("TARNWICK_BENCH_FOLDER_MESSAGES", 500);
    const int rounds = Setting("TARNWICK_BENCH_ROUNDS", 5);
    const int large = Setting("TARNWICK_BENCH_LARGE", 500000);
    const char* partsSetting = std::getenv("TARNWICK_BENCH_PARTS");
    const std::string parts = partsSetting != nullptr && *partsSetting != '\0' ? partsSetting : "inbox,folders,growth";
    auto part = [&parts](const char* name) { return parts.find(name) != std::string::npos; };
    testing::TestCa authority;
    const testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    TlsTrust::TrustForTests(authority.AuthorityPem());
    // Login and mail processes started ahead, as a server with many users keeps them, for both clients.
    testing::DovecotPeer server(certificate,
                                {{kInboxUser, "secret"}, {kFoldersUser, "secret"}, {kSmallUser, "secret"},
                                 {kLargeUser, "secret"}},
                                "service imap-login {\n  service_count = 0\n  process_min_avail = 2\n}\n"
                                "service imap {\n  process_min_avail = 2\n}\n");
    std::vector<Shape> beside;  // the shapes run beside mbsync
    if (part("inbox")) {
        testing::SeedMaildir(server, kInboxUser, "INBOX", messages, "bench", 30);
        server.Doveadm({"index", "-u", kInboxUser, "INBOX"});
        beside.push_back(Shape{"1 % of an INBOX of " + std::to_string(messages), kInboxUser, {"INBOX"}, messages});
    }
    if (part("folders")) {
        Shape folders{"1 % of " + std::to_string(folderCount) + " folders x " + std::to_string(perFolder), kFoldersUser,
                      {}, perFolder};
        for (int f = 0; f < folderCount; ++f) {
            const std::string name = "Dossier " + std::to_string(f);
            testing::SeedMaildir(server, kFoldersUser, name, perFolder, "f" + std::to_string(f) + "-", 10);
            server.Doveadm({"index", "-u", kFoldersUser, name});
            folders.folders.push_back(name);
        }
        beside.push_back(std::move(folders));
    }
    TempDirectory work("Tarnwick-resyncbench-");

    std::printf("resync after another client's changes, loopback, %d rounds (median)\n", rounds);
    std::printf("%-26s %10s %10s %8s %8s %8s %8s %8s   %s\n", "", "tarnwick", "mbsync", "ratio", "target", "our CPU",
                "syncs", "opens", "rounds' spread: tarnwick, mbsync, ratio");
    std::vector<std::string> firsts;
    for (const Shape& shape : beside) {
        const Figures f = Run(server, authority, shape, work.path(), rounds);
        std::printf("%-26s %9.3fs %9.3fs %8.2f %8s %7.3fs %8.0f %8.0f   %s s, %s s, %s\n", shape.name.c_str(), Median(f.ours),
                    Median(f.theirs), Median(f.ours) / Median(f.theirs), "<= 0.60", Median(f.cpu), Median(f.syncs),
                    Median(f.opens), Spread(f.ours).c_str(), Spread(f.theirs).c_str(),
                    Spread(Ratios(f.ours, f.theirs)).c_str());
        // Every round beside the median: the target holds for each of them.
        std::string each = "  rounds:";
        for (std::size_t i = 0; i < f.ours.size(); ++i) {
            char round[96];
            std::snprintf(round, sizeof round, "%s %.3f/%.3f s %.2f", i == 0 ? "" : ",", f.ours[i], f.theirs[i],
                          f.ours[i] / f.theirs[i]);
            each += round;
        }
        std::printf("%s\n", each.c_str());
        std::fflush(stdout);
        firsts.push_back("  " + shape.name + ": " + std::to_string(f.firstSyncs) + " disk syncs, " +
                         std::to_string(f.firstOpens) + " database opens");
    }
    if (!firsts.empty()) {
        std::printf("the first synchronisations, for comparison:\n");
        for (const std::string& line : firsts) std::printf("%s\n", line.c_str());
    }
    if (part("growth")) {
        // The same 1,000 changes in a small and a large INBOX of short messages, ours alone.
        constexpr int kChanges = 1000;
        std::vector<Figures> sizes;
        for (const auto& [user, count] : {std::pair{kSmallUser, 20000}, std::pair{kLargeUser, large}}) {
            testing::SeedMaildir(server, user, "INBOX", count, "g", 0);
            server.Doveadm({"index", "-u", user, "INBOX"});
            const Shape shape{"1,000 of " + std::to_string(count), user, {"INBOX"}, count, kChanges, false};
            sizes.push_back(Run(server, authority, shape, work.path(), rounds));
        }
        std::printf("the cost of 1,000 changes, %d rounds (median), ours alone\n", rounds);
        std::printf("%-26s %10s %10s %8s %8s   %s\n", "", "20,000", std::to_string(large).c_str(), "ratio", "target",
                    "rounds' spread: 20,000, larger");
        std::printf("%-26s %9.3fs %9.3fs %8.2f %8s   %s s, %s s\n", "INBOX, 1,000 flags changed", Median(sizes[0].ours),
                    Median(sizes[1].ours), Median(sizes[1].ours) / Median(sizes[0].ours), "<= 2.00",
                    Spread(sizes[0].ours).c_str(), Spread(sizes[1].ours).c_str());
        // Most of the wall time is the server's own work on opening a folder whose files changed, which
        // follows the folder's size whoever asks: our CPU time shows our own share apart.
        std::printf("%-26s %9.3fs %9.3fs %8.2f %8s\n", "  our CPU", Median(sizes[0].cpu), Median(sizes[1].cpu),
                    Median(sizes[1].cpu) / Median(sizes[0].cpu), "<= 2.00");
    }
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::bench::Guarded("mail_resync_bench", tarnwick::Main); }
