// Synchronisation over a link with latency: every exchange goes through a proxy that holds each byte
// half a round trip in each direction (50 and 100 ms round trips), on one private Dovecot, side by side
// with mbsync through the same proxy. Timed, median of the rounds:
// - the first synchronisation of a 20,000-message INBOX (summaries merged into the encrypted store)
//   against mbsync's full pull; target at most 1.0 of mbsync's;
// - the no-change resync, and the resync after another client's changes (flags of 200 messages, 50
//   new ones), against mbsync's; targets at most 1.0;
// - the no-change resync of an account of 200 folders against mbsync's; target at most 1.0.
// Also printed: the commands of our first synchronisation that waited a whole round trip on the line
// (the critical path; target at most 30), and those of the 200-folder resync.
//
// TARNWICK_BENCH_MESSAGES changes the INBOX size, TARNWICK_BENCH_FOLDERS the folder count,
// TARNWICK_BENCH_ROUNDS the number of rounds.
#include <algorithm>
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
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "support/DelayProxy.h"
#include "support/DovecotPeer.h"
#include "support/Subprocess.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace bench;

const std::string kUser = "bench@example.test", kFoldersUser = "folders@example.test";

// Another client's changes: 200 messages flagged, 50 new ones; each call (numbered) changes others.
void Change(const testing::DovecotPeer& server, int round) {
    const std::string from = std::to_string(1 + (round * 211) % 15000);
    const std::string to = std::to_string(200 + (round * 211) % 15000);
    server.Doveadm({"flags", "add", "-u", kUser, "\\Flagged", "mailbox", "INBOX", "uid", from + ":" + to});
    testing::SeedMaildir(server, kUser, "INBOX", 50, "r" + std::to_string(round) + "-", 30);
}

struct Figures {
    std::vector<double> first, resync, changed, folders, pull, again, mchanged, mfolders;
    std::size_t firstWaits = 0, folderWaits = 0, changedWaits = 0;
};

int Main() {
    const int messages = Setting("TARNWICK_BENCH_MESSAGES", 20000);
    const int folderCount = Setting("TARNWICK_BENCH_FOLDERS", 200);
    const int rounds = Setting("TARNWICK_BENCH_ROUNDS", 1);
    testing::TestCa authority;
    const testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    TlsTrust::TrustForTests(authority.AuthorityPem());
    testing::DovecotPeer server(certificate, {{kUser, "secret"}, {kFoldersUser, "secret"}});
    testing::SeedMaildir(server, kUser, "INBOX", messages, "bench", 30);
    server.Doveadm({"index", "-u", kUser, "INBOX"});
    for (int f = 0; f < folderCount; ++f)
        testing::SeedMaildir(server, kFoldersUser, "Dossier " + std::to_string(f), 5, "f", 10);
    TempDirectory work("Tarnwick-latencybench-");

    int changes = 0;
    std::printf("corpus: %d messages in the INBOX, %d folders of 5 messages, %d round(s) (median)\n", messages,
                folderCount, rounds);
    for (const int rtt : {50, 100}) {
        testing::DelayProxy proxy(certificate, server.ImapPort(),
                                  {.OneWay = std::chrono::microseconds(rtt * 500)});
        MailTransport transport(Account(kUser, proxy.Port()), AccountSecret(nullptr, nullptr, "secret", "secret"));
        MailTransport folders(Account(kFoldersUser, proxy.Port()), AccountSecret(nullptr, nullptr, "secret", "secret"));
        Figures f;
        for (int round = 0; round < rounds; ++round) {
            const fs::path base = work.path() / (std::to_string(rtt) + "-" + std::to_string(round));
            testing::ProfileStore profile(transport.Profile());
            AccountCacheSync& store = *profile.sync;
            proxy.Take();
            std::int32_t added = 0;
            f.first.push_back(Seconds([&] { added = transport.SyncFolders(store, 0, std::nullopt, {}).Added; }));
            f.firstWaits = proxy.Take().Waited;
            if (added < messages) throw std::runtime_error("first sync added " + std::to_string(added));
            store.Written = 0;
            f.resync.push_back(Seconds([&] { transport.SyncFolders(store, 0, std::nullopt, {}); }));
            if (store.Written != 0) throw std::runtime_error("an unchanged resync wrote rows");
            const Mbsync mbsync(base / "inbox", kUser, proxy.Port(), authority.AuthorityPem(), "*");
            f.pull.push_back(Seconds([&] { mbsync.Run(); }));
            // Maildir file times have one-second grain: a run in the same second waits for the tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            f.again.push_back(Seconds([&] { mbsync.Run(); }));

            Change(server, changes++);
            proxy.Take();
            f.changed.push_back(Seconds([&] { transport.SyncFolders(store, 0, std::nullopt, {}); }));
            f.changedWaits = proxy.Take().Waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            Change(server, changes++);
            f.mchanged.push_back(Seconds([&] { mbsync.Run(); }));
            // Our side gets the second change too, so the next round starts level.
            transport.SyncFolders(store, 0, std::nullopt, {});

            testing::ProfileStore many(folders.Profile());
            folders.SyncFolders(*many.sync, 0, std::nullopt, {});
            proxy.Take();
            f.folders.push_back(Seconds([&] { folders.SyncFolders(*many.sync, 0, std::nullopt, {}); }));
            f.folderWaits = proxy.Take().Waited;
            const Mbsync all(base / "folders", kFoldersUser, proxy.Port(), authority.AuthorityPem(), "*");
            all.Run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            f.mfolders.push_back(Seconds([&] { all.Run(); }));
        }
        std::printf("\nround trip %d ms\n", rtt);
        std::printf("%-34s %10s %10s %8s %8s\n", "", "tarnwick", "mbsync", "ratio", "target");
        auto row = [](const char* what, const std::vector<double>& ours, const std::vector<double>& theirs) {
            std::printf("%-34s %9.3fs %9.3fs %8.2f %8s\n", what, Median(ours), Median(theirs),
                        Median(ours) / Median(theirs), "<= 1.00");
        };
        row("first sync / full pull", f.first, f.pull);
        row("no-change resync", f.resync, f.again);
        row("resync after another client", f.changed, f.mchanged);
        row("no-change resync, many folders", f.folders, f.mfolders);
        std::printf("round trips waited: first sync %zu (target <= 30), resync after changes %zu, %d-folder resync "
                    "%zu\n",
                    f.firstWaits, f.changedWaits, folderCount, f.folderWaits);
    }
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::bench::Guarded("mail_latency_bench", tarnwick::Main); }
