// What the agreed base of a large profile costs: sealing a base of 40,000 records (contacts and events
// of a few hundred characters, with French accents, as a real profile's) into its pages (target 1.5 s),
// and reading one record back by its key from the stored pages (target 20 ms: the header and the one
// page that holds it). Prints "<name>_ms=<number>", the median of five rounds, and the page count.
#include <cstdio>
#include <vector>

#include "support/BenchMain.h"
#include "BenchProfile.h"

namespace tarnwick {
namespace {

constexpr int kRecords = 40'000;
constexpr std::int64_t kRevision = 12;

CloudSettings LargeBase() {
    CloudSettings base;
    base.Schema = 2;
    base.Accounts = std::vector<CloudAccount>{};
    base.Records = TextMap{};
    for (int i = 0; i < kRecords; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0) {
            (*base.Records)[AccountCache::Key({"contact", "c" + n})] =
                R"({"Fields":{"FN":"Élise Durand )" + n + R"(","EMAIL":"elise+)" + n +
                R"(@example.test","TEL":"+33 1 23 45 67 )" + n +
                R"(","NOTE":"Réunion à 10 h <salle B>, apporter le dossier « fournisseurs »"},"Url":null})";
        } else {
            (*base.Records)[AccountCache::Key({"event", "uid-" + n + "@example.test"})] =
                R"({"Calendar":"default","Raw":"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:uid-)" + n +
                R"(\r\nSUMMARY:Déjeuner d’équipe )" + n + R"(\r\nDTSTART:20260105T120000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"})";
        }
    }
    return base;
}

int Run() {
    const Bytes key = RandomBytes(32);
    const CloudSettings base = LargeBase();
    AccountCache::Baseline sealed;
    const double seal = bench::MedianMs([&] { sealed = AccountCache::SealBase(base, kRevision, key); });
    std::printf("seal_base_pages=%zu\n", sealed.Pages.size());
    std::printf("seal_base_ms=%.1f\n", seal);

    TempDirectory dir("Tarnwick-bench-");
    AccountCache store(bench::FreshDatabase(dir));
    {
        SqliteConnection c = store.Open();
        SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
        c.Prepare("INSERT INTO sync_base VALUES('space',$r,$p)").Bind("$r", kRevision).BindBlob("$p", sealed.Header).Run();
        AccountCache::StorePages(t, "space", false, sealed);
        t.Commit();
    }
    // A key in the middle of the order, so that the page map is walked half way.
    const std::string wanted = std::next(base.Records->begin(), kRecords / 2)->first;
    std::size_t found = 0;
    const double load = bench::MedianMs([&] {
        SqliteConnection c = store.Open();
        SqliteTransaction t(c);
        found = AccountCache::LoadPages(t, "space", kRevision, key, sealed.Header, false, wanted, false).Records->size();
    });
    ConnectionPool::ClearAll();
    if (found != 1) {
        std::fprintf(stderr, "base_bench: the record was not read back\n");
        return 1;
    }
    std::printf("load_one_record_ms=%.2f\n", load);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("base_bench", tarnwick::Run); }
