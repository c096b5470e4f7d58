// The local archive's page queries over 20,000 archived messages of about 30 KB of body text each, in
// an encrypted profile (a random raw key, as a profile has, so no key derivation is measured):
//   - a search for a term that occurs nowhere, so every row's four texts are folded and scanned
//     (target 1.5 s), printed beside the cost of reading the same texts on one connection without it:
//     the pages' decryption is most of that, and the search shares it out over parallel readers;
//   - the empty term at offset 10,000, page 500 of 20 rows plus the one that tells a further page
//     (target 50 ms).
// Prints the median of the rounds beside each target. TARNWICK_BENCH_ROUNDS changes the number of
// rounds (5 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Crypto.h"
#include "base/Files.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 20'000;

std::string Body(int n) {
    static const std::string kLine =
        "Bonjour à tous, voici le compte rendu détaillé de la réunion de jeudi dernier au comité. ";
    std::string body = "Message " + std::to_string(n) + "\n";
    while (body.size() < 30'000) body += kLine;
    return body;
}

ConnectionDescription Fill(const TempDirectory& dir) {
    ConnectionDescription d;
    d.DataSource = dir.path() / "accounts.sqlite3";
    d.Key = LocalVault::KeyTextOf(RandomBytes(32));
    SqliteConnection c = ConnectionPool::Open(d);
    std::vector<Profile> accounts;
    AccountCache::Initialize(c, accounts);
    SqliteTransaction transaction(c, SqliteTransaction::Mode::Immediate);
    SqliteStatement insert = c.Prepare(LocalArchive::InsertSql);
    for (int i = 0; i < kRows; ++i) {
        const std::string raw = "Message-Id: <" + std::to_string(i) + "@example.test>\r\n\r\n";
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
        insert.Reset();
        insert.BindBlob("$digest", Sha256(bytes))
            .Bind("$stamp", std::int64_t{1'600'000'000} + i * 600)
            .Bind("$sender", "Anne Martin <anne" + std::to_string(i % 50) + "@example.test>")
            .Bind("$recipients", "Équipe <equipe@example.test>, Bruno <bruno@example.test>")
            .Bind("$subject", "Compte rendu n° " + std::to_string(i))
            .Bind("$body", Body(i))
            .BindBlob("$raw", bytes);
        insert.Run();
    }
    transaction.Commit();
    return d;
}

template <class F>
double MedianMs(int rounds, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace
}  // namespace tarnwick

int main() {
    using namespace tarnwick;
    const char* setting = std::getenv("TARNWICK_BENCH_ROUNDS");
    const int rounds = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 5;
    try {
        TempDirectory dir("Tarnwick-bench-");
        AccountCache store(Fill(dir));
        store.LocalMail("", 0, 21, {});  // the pool's handle and the schema read, once
        const double search = MedianMs(rounds, [&] {
            if (!store.LocalMail("introuvable", 0, 21, {}).empty()) std::abort();
        });
        // What reading the same four texts costs without the search function: the floor of the search.
        const double reading = MedianMs(rounds, [&] {
            SqliteConnection c = store.Open();
            if (c.ScalarInt("SELECT count(*) FROM local_mail_v1"
                            " WHERE length(sender)+length(recipients)+length(subject)+length(body)<0") != 0) {
                std::abort();
            }
        });
        const double page = MedianMs(rounds, [&] {
            if (store.LocalMail("", 10'000, 21, {}).size() != 21) std::abort();
        });
        std::printf("LocalMail over %d messages of 30 KB, median of %d rounds: a term found nowhere %.0f ms "
                    "(target 1500; reading the four texts alone %.0f ms), the empty term at offset 10,000 %.1f ms "
                    "(target 50)\n",
                    kRows, rounds, search, reading, page);
        ConnectionPool::ClearAll();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "local_archive_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
