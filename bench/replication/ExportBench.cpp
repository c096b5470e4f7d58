// The vault export of a large vault: 10,000 contacts, 10,000 events and 200 MiB of files in 8 objects,
// against the fake sync service on loopback (the Local kind, so transfers are not paced), written into
// a file. Targets: at least 50 MB/s of archive written, and a peak resident growth of at most 64 MB (the
// vault read and decrypted, the two texts, one part of one file at a time). Prints
// "export_mbps=<n> rss_kb=<n>", the speed in MiB of archive per second of the whole export (vault
// read, listing, texts and downloads).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "FakeSyncService.h"
#include "base/DataStream.h"
#include "base/Files.h"
#include "base/Random.h"
#include "calendar/DavJson.h"
#include "cloud/CloudObjects.h"
#include "cloud/VaultJson.h"
#include "contacts/ContactFile.h"
#include "replication/VaultExport.h"
#include "store/AccountCache.h"
#include "support/BenchMain.h"
#include "support/ChildPeak.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kContacts = 10'000;
constexpr int kEvents = 10'000;
constexpr int kFiles = 8;
constexpr std::int64_t kFileSize = 25LL * 1024 * 1024;

CloudSettings LargeVault() {
    CloudSettings s;
    s.Schema = 2;
    s.Accounts.emplace();
    s.Records.emplace();
    std::string vcf;
    for (int i = 0; i < kContacts; ++i) {
        const std::string id = "c-" + std::to_string(i);
        vcf += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + id + "\r\nFN:Contact " + std::to_string(i) + "\r\nN:Nom" +
               std::to_string(i) + ";Prénom;;;\r\nEMAIL;TYPE=INTERNET:" + id + "@example.test\r\nTEL;TYPE=CELL:+33 6 12 34 " +
               std::to_string(10 + i % 90) + "\r\nNOTE:une note qui ne part pas\r\nEND:VCARD\r\n";
    }
    const std::vector<ContactCard> cards = ContactFile::Import(vcf, false);
    for (std::size_t i = 0; i < cards.size(); ++i)
        (*s.Records)[AccountCache::Key({"contact", "c-" + std::to_string(i)})] =
            VaultJson::Serialize(TextList{DavJson::Write(cards[i]), "0"});
    for (int i = 0; i < kEvents; ++i) {
        const std::string uid = "e-" + std::to_string(i);
        const std::string day = std::to_string(10 + i % 18);
        const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid +
                                 "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Réunion " + uid +
                                 "\r\nLOCATION:Salle 3\r\nDTSTART:202403" + day + "T090000Z\r\nDTEND:202403" + day +
                                 "T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        (*s.Records)[AccountCache::Key({"event", uid})] = VaultJson::Serialize(TextList{"default", text});
    }
    return s;
}

int Run() {
    ::setenv("TARNWICK_SOURCE_DIR", TARNWICK_BENCH_SOURCE_DIR, 0);
    const cloud_test::FakeSyncService fake;
    TempDirectory dir("Tarnwick-export-bench-");
    const DeviceIdentity identity = CloudDevice(CloudServer::Local, std::nullopt, fake.Port()).Register("Bench", "Mac");
    // Set up in a child of its own, so that the export's child does not reuse the heap the vault was built in.
    testing::PeakKilobytesAdded([&] {
        CloudDevice client(CloudServer::Local, identity, fake.Port());
        if (!client.Write(LargeVault(), client.Read(nullptr, nullptr), {})) throw std::runtime_error("vault not written");
        fake.SetStorage(identity.Space, {{"quota", {{"limit", 1'000'000'000'000}}}, {"objects", true}});
        for (int i = 0; i < kFiles; ++i) {
            MemoryStream source(RandomBytes(static_cast<std::size_t>(kFileSize)));
            client.UploadObject("film-" + std::to_string(i) + ".mov", source, std::nullopt, 0);
        }
    });
    double seconds = 0;
    std::int64_t length = 0;
    // The child holds only what the parent held at the fork, so the figure is the export's own.
    const long kb = testing::PeakKilobytesAdded([&] {
        CloudDevice client(CloudServer::Local, identity, fake.Port());
        FileStream output(dir.path() / "export.zip", FileStream::Mode::ReadWrite);
        const auto start = Clock::now();
        const std::int32_t count = client.ExportArchive(output);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (count != kContacts + kEvents + kFiles) throw std::runtime_error("export incomplete");
        WriteAllText(dir.path() / "time", std::to_string(seconds) + " " + std::to_string(output.Length()));
    });
    std::sscanf(ReadAllText(dir.path() / "time").c_str(), "%lf %ld", &seconds, &length);
    std::printf("export_mbps=%.1f rss_kb=%ld\n", static_cast<double>(length) / (1024.0 * 1024.0) / seconds, kb);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("export_bench", tarnwick::Run); }
