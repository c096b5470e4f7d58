// Export (the copy and its check written beside the target and moved into place, as the backup page
// runs it) and verification of a profile of about
// 2 GB (the size in MB may be given as the only argument): mail rows with their raw messages, and local
// archive mail of 4 MiB a row, whose digests the verification recomputes. Each figure is the profile's
// size over the operation's time; rss_kb is the larger peak resident memory either one adds, measured
// in a forked child. Prints export_mbps=<n> verify_mbps=<n> rss_kb=<n>, then the memory each adds for a
// profile whose one archive mail has the largest raw message a row may hold (64 MiB): the verification
// hashes it in pieces, while the engine's copy of the row holds it whole.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/Crypto.h"
#include "base/Files.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "store/PortableBackup.h"
#include "support/ChildPeak.h"
#include "support/FreshProfile.h"

namespace tarnwick {
namespace {

constexpr std::size_t kMailRaw = 48 * 1024;
constexpr std::size_t kArchiveRaw = 4 * 1024 * 1024;

// Random bytes in the rows, so that neither the cipher nor the file system sees runs of one value.
void Fill(AccountCache& cache, std::size_t megabytes) {
    SqliteConnection c = cache.Open(false);
    SqliteTransaction transaction(c, SqliteTransaction::Mode::Immediate);
    const std::size_t archive = megabytes / 4 * 1000 * 1000;
    Bytes raw = RandomBytes(kArchiveRaw);
    SqliteStatement local = c.Prepare(
        "INSERT INTO local_mail_v1 VALUES($digest,1767225600,'bob@example.test','alice@example.test','Archive','',$raw)");
    for (std::size_t done = 0; done < archive; done += kArchiveRaw) {
        raw[0] = static_cast<std::uint8_t>(done >> 22);
        raw[1] = static_cast<std::uint8_t>(done >> 30);
        local.Reset();
        local.BindBlob("$digest", Sha256(raw)).BindBlob("$raw", raw);
        local.Run();
    }
    SqliteStatement message = c.Prepare(
        "INSERT INTO messages(account,remote,stamp,sender,subject,attached,unread,star,folder,body,raw) "
        "VALUES(0,$remote,1767225600,'bob@example.test','Objet',0,1,0,0,'Corps du message',$raw)");
    const std::size_t mail = megabytes * 1000 * 1000 - archive;
    Bytes body = RandomBytes(kMailRaw);
    for (std::size_t n = 0; n * kMailRaw < mail; ++n) {
        body[0] = static_cast<std::uint8_t>(n);
        body[1] = static_cast<std::uint8_t>(n >> 8);
        message.Reset();
        message.Bind("$remote", "1:" + std::to_string(n) + ":INBOX").BindBlob("$raw", body);
        message.Run();
    }
    transaction.Commit();
    c.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

double Seconds(const std::function<void()>& work, long& peak) {
    const auto start = std::chrono::steady_clock::now();
    peak = std::max(peak, testing::PeakKilobytesAdded(work));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

AccountCache NewProfile(const TempDirectory& dir) { return AccountCache(testing::FreshProfileDatabase(dir.path())); }

void LargestRow() {
    TempDirectory dir("Tarnwick-backup-bench-");
    AccountCache cache = NewProfile(dir);
    {
        Bytes raw = RandomBytes(64u << 20);
        SqliteConnection c = cache.Open(false);
        SqliteStatement local = c.Prepare(
            "INSERT INTO local_mail_v1 VALUES($digest,1767225600,'bob@example.test','alice@example.test','Archive','',$raw)");
        local.BindBlob("$digest", Sha256(raw)).BindBlob("$raw", raw);
        local.Run();
        c.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const std::string key = PortableBackup::NewKey();
    const auto file = dir.path() / "profil.twkak";
    long exported = 0, verified = 0;
    Seconds([&] { PortableBackup::ExportFile(cache, file, key); }, exported);
    Seconds([&] { PortableBackup::Verify(file, PortableBackup::Password(key)); }, verified);
    std::printf("largest_row_export_rss_kb=%ld largest_row_verify_rss_kb=%ld\n", exported, verified);
}

int Run(std::size_t megabytes) {
    TempDirectory dir("Tarnwick-backup-bench-");
    AccountCache cache = NewProfile(dir);
    const ConnectionDescription& d = cache.Description();
    Fill(cache, megabytes);
    const double size = static_cast<double>(std::filesystem::file_size(d.DataSource)) / 1e6;

    const std::string key = PortableBackup::NewKey();
    const auto file = dir.path() / "profil.twkak";
    long peak = 0;
    const double exported = Seconds(
        [&] {
            SaveNewFile(file, [&](const std::filesystem::path& partial) {
                PortableBackup::ExportFile(cache, partial, key);
                return true;
            });
        },
        peak);
    const double verified = Seconds([&] { PortableBackup::Verify(file, PortableBackup::Password(key)); }, peak);
    std::printf("profile_mb=%.0f backup_mb=%.0f\n", size, static_cast<double>(std::filesystem::file_size(file)) / 1e6);
    std::printf("export_mbps=%.0f verify_mbps=%.0f rss_kb=%ld\n", size / exported, size / verified, peak);
    LargestRow();
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    try {
        return tarnwick::Run(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "backup_bench: %s\n", e.what());
        return 1;
    }
}
