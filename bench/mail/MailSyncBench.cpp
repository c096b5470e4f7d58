// Our first synchronisation (summaries, as the mail check fetches them, merged into the encrypted
// store) and our no-change resynchronisation of one 20,000-message folder, each timed beside mbsync's
// full pull and no-change resync of the same folder on the same private Dovecot. Prints the times
// (median of the rounds, each column's lowest and highest round beside it) and our time over mbsync's;
// targets: first sync at most 0.5 of mbsync's full pull; the resync, where the server has CONDSTORE
// (Dovecot has), at most 0.3 of mbsync's, and read whole as on a server without it at most 1.0. Our
// own CPU time of each phase (this process's threads, not Dovecot's) is printed beside it: it holds
// still when other work shares the machine.
// The peak disk use of the first sync (the database, its write-ahead log and its shared-memory index,
// sampled every few milliseconds) is printed beside the final database size; target under 2x, so that
// a nearly full disk does not fill long before the synchronised mail would.
//
// TARNWICK_BENCH_MESSAGES changes the corpus size, TARNWICK_BENCH_ROUNDS the number of rounds.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SyncBenchKit.h"
#include "base/Files.h"
#include "base/SerialWorker.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/BackgroundCheckpoints.h"
#include "store/ConnectionPool.h"
#include "store/MailTextIndex.h"
#include "support/DovecotPeer.h"
#include "support/Subprocess.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace bench;

const std::string kUser = "bench@example.test";

// The bytes on disk of a database and the files SQLite keeps beside it.
std::uintmax_t DiskUse(const fs::path& database) {
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code error;
        const auto size = fs::file_size(database.string() + suffix, error);
        if (!error) total += size;
    }
    return total;
}

// The largest DiskUse seen while the work runs, sampled on a thread of its own.
std::uintmax_t PeakDiskUse(const fs::path& database, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    auto sampler = RunAside([&] {
        std::uintmax_t peak = 0;
        while (!done.load()) {
            peak = std::max(peak, DiskUse(database));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::max(peak, DiskUse(database));
    });
    try {
        work();
    } catch (...) {
        done = true;
        sampler.Get();
        throw;
    }
    done = true;
    return sampler.Get();
}

double Megabytes(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1e6; }

int Main() {
    const int messages = Setting("TARNWICK_BENCH_MESSAGES", 20000);
    const int rounds = Setting("TARNWICK_BENCH_ROUNDS", 3);
    testing::TestCa authority;
    const testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    TlsTrust::TrustForTests(authority.AuthorityPem());
    // Login and mail processes started ahead, as a server that serves many users keeps them: each
    // connection of either client would otherwise wait for Dovecot to start both (about 9 ms of a
    // no-change resync: the TLS handshake and the login's answer).
    testing::DovecotPeer server(certificate, {{kUser, "secret"}},
                                "service imap-login {\n  service_count = 0\n  process_min_avail = 2\n}\n"
                                "service imap {\n  process_min_avail = 2\n}\n");
    testing::SeedMaildir(server, kUser, "INBOX", messages, "bench", 30);
    server.Doveadm({"index", "-u", kUser, "INBOX"});

    TempDirectory work("Tarnwick-syncbench-");
    const Profile account = Account(kUser, server.ImapsPort());
    MailTransport transport(account, AccountSecret(nullptr, nullptr, "secret", "secret"));

    const FolderSync wholeReading(transport, FolderSync::Options{.ChangedSince = false});
    std::vector<double> first, resync, plain, pull, again, firstCpu, resyncCpu, plainCpu, peaks, finals;
    std::int32_t added = 0;
    // Round 0 warms Dovecot's caches for both clients and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        testing::ProfileStore profile(account);
        AccountCacheSync& store = *profile.sync;
        double aCpu = 0, bCpu = 0, eCpu = 0, a = 0;
        const fs::path database = profile.dir.path() / "accounts.sqlite3";
        const std::uintmax_t peak = PeakDiskUse(database, [&] {
            a = Seconds([&] { added = transport.SyncFolders(store, 0, std::nullopt, {}).Added; }, &aCpu);
        });
        store.Written = 0;
        // The text index's pass over the new rows starts once merges pause and takes a few seconds at
        // 100,000 messages: a resync, minutes after the first synchronisation, finds it done. It is let
        // finish here, so that it takes no CPU from the resyncs (nor from mbsync's runs below).
        MailTextIndex::Drain();
        // As the mail check runs it: the stored keys are the run's to read.
        const double b = Seconds([&] { transport.SyncFolders(store, 0, std::nullopt, {}); }, &bCpu);
        const double e = Seconds([&] { wholeReading.SyncFolders(store, 0, std::nullopt, {}); }, &eCpu);
        if (store.Written != 0) throw std::runtime_error("an unchanged resync wrote " + std::to_string(store.Written) + " rows");
        // The final size: the database alone once its log is folded back, as when the program closes it.
        BackgroundCheckpoints::Drain();
        ConnectionPool::ClearAll();
        const std::uintmax_t final = DiskUse(database);
        // Nor from mbsync's runs or the next round's first sync, should a resync have given it work.
        MailTextIndex::Drain();
        const Mbsync mbsync(work.path() / std::to_string(round), kUser, server.ImapsPort(), authority.AuthorityPem(), "INBOX");
        const double c = Seconds([&] { mbsync.Run(); });
        // A maildir run that starts in the second the last one ended waits for the clock to tick
        // over (file times have one-second grain); resyncs come minutes apart, so that wait is left out.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const double d = Seconds([&] { mbsync.Run(); });
        if (round == 0) continue;
        first.push_back(a);
        resync.push_back(b);
        plain.push_back(e);
        plainCpu.push_back(eCpu);
        pull.push_back(c);
        again.push_back(d);
        firstCpu.push_back(aCpu);
        resyncCpu.push_back(bCpu);
        peaks.push_back(static_cast<double>(peak));
        finals.push_back(static_cast<double>(final));
    }
    if (added != messages) throw std::runtime_error("first sync added " + std::to_string(added) + " messages");

    std::printf("corpus: %d messages in one folder, %d rounds (median)\n", messages, rounds);
    std::printf("%-28s %10s %10s %8s %8s   %s\n", "", "tarnwick", "mbsync", "ratio", "target",
                "rounds' spread: tarnwick, mbsync, ratio");
    auto row = [&](const char* name, const std::vector<double>& ours, const std::vector<double>& theirs, const char* target) {
        std::printf("%-28s %9.3fs %9.3fs %8.2f %8s   %s s, %s s, %s\n", name, Median(ours), Median(theirs),
                    Median(ours) / Median(theirs), target, Spread(ours).c_str(), Spread(theirs).c_str(),
                    Spread(Ratios(ours, theirs)).c_str());
    };
    row("first sync / full pull", first, pull, "<= 0.50");
    row("no-change resync, CONDSTORE", resync, again, "<= 0.30");
    row("no-change resync, without", plain, again, "<= 1.00");
    std::printf("our CPU time: first sync %.3fs, no-change resync %.3fs (without CONDSTORE %.3fs)\n",
                Median(firstCpu), Median(resyncCpu), Median(plainCpu));
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    const double final = Median(finals);
    std::printf("first sync disk use: peak %.1f MB (database, log and index), final database %.1f MB, ratio %.2f "
                "(target < 2.00)\n",
                Megabytes(static_cast<std::uintmax_t>(peak)), Megabytes(static_cast<std::uintmax_t>(final)), peak / final);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::bench::Guarded("mail_sync_bench", tarnwick::Main); }
