// The message list's store queries on generated profiles of realistic shape: two accounts (one Gmail),
// a few folders, conversations of one to thirty messages, bodies of about 4 KB. Prints milliseconds per
// operation (median of several runs) and checks that the query plans use the intended indexes and that a
// merge of unchanged flag states writes no row.
//
//   messages_bench            100,000 and 500,000 messages (a few minutes, about 3 GB of temporary disk)
//   messages_bench N ...      the given sizes
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "accounts/GoogleMail.h"
#include "base/Files.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "store/SearchFunctions.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCommonTerm = "réunion";
constexpr std::string_view kRareTerm = "KALÉIDOSCOPE";  // written in lower case in about 1 of 10,000 bodies
// Runs per operation; operations slower than a second get fewer, so the large profile stays quick.
constexpr int kRuns = 5;
constexpr int kSlowRuns = 3;

// A store over a prepared key: no key store involved, the schema installed by hand.
class BenchStore : public AccountCache {
public:
    explicit BenchStore(ConnectionDescription d) : AccountCache(std::move(d)) {
        SqliteConnection c = Open();
        Initialize(c, accounts_);
    }
};

Profile Imap(std::string address) {
    return {address, false, {"imap.example.test", 993, false, address}, {"smtp.example.test", 465, false, address},
            "Travail", "#112233"};
}

class Words {
public:
    explicit Words(std::mt19937_64& random) : random_(random) {
        const char* syllables[] = {"ra", "mo", "ti", "lé", "ver", "sa", "pon", "qui", "dé", "lu", "cha", "bri",
                                   "no", "fé", "gal", "ter", "mi", "zo", "pré", "ca", "ou", "ren", "sel", "vi"};
        for (int i = 0; i < 3000; ++i) {
            std::string w;
            int n = 1 + static_cast<int>(random_() % 3);
            for (int k = 0; k < n; ++k) w += syllables[random_() % std::size(syllables)];
            words_.push_back(w);
        }
    }
    std::string Body(std::size_t size, bool common, bool rare) {
        std::string body;
        body.reserve(size + 32);
        std::size_t commonAt = common ? random_() % size : std::string::npos;
        std::size_t rareAt = rare ? random_() % size : std::string::npos;
        while (body.size() < size) {
            if (body.size() >= commonAt) {
                body += std::string(kCommonTerm) + " ";
                commonAt = std::string::npos;
            }
            if (body.size() >= rareAt) {
                body += "kaléidoscope ";
                rareAt = std::string::npos;
            }
            body += words_[random_() % words_.size()];
            body += random_() % 12 == 0 ? ".\n" : " ";
        }
        return body;
    }
    std::string Subject() { return words_[random_() % words_.size()] + " " + words_[random_() % words_.size()]; }

private:
    std::mt19937_64& random_;
    std::vector<std::string> words_;
};

struct Generated {
    std::vector<std::pair<std::string, std::pair<bool, bool>>> inboxFlags;  // account 0, INBOX
};

int Slot(std::mt19937_64& random) {
    int r = static_cast<int>(random() % 100);
    return r < 70 ? 0 : r < 80 ? 1 : r < 95 ? 3 : 101;
}

int ConversationSize(std::mt19937_64& random) {
    int r = static_cast<int>(random() % 100);
    if (r < 55) return 1;
    if (r < 75) return 2;
    if (r < 85) return 3;
    if (r < 93) return 4 + static_cast<int>(random() % 3);
    if (r < 98) return 7 + static_cast<int>(random() % 6);
    return 13 + static_cast<int>(random() % 18);
}

Generated Generate(AccountCache& store, int total) {
    std::mt19937_64 random(20261231);
    Words words(random);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    Generated out;
    // Messages are gathered per (account, folder) and merged in batches, as folder synchronisation does.
    std::map<std::pair<int, int>, MergeBatch> batches;
    auto flush = [&](bool all) {
        for (auto& [where, batch] : batches) {
            if (batch.Added.empty() || (!all && batch.Added.size() < 5000)) continue;
            MailFolder folder;
            folder.Account = where.first;
            folder.View = FolderSlot{where.second};
            folder.Path = where.second == 0 ? "INBOX" : "Folder" + std::to_string(where.second);
            store.Merge(folder, batch);
            batch = MergeBatch{};
        }
    };
    int made = 0;
    for (int conversation = 0; made < total; ++conversation) {
        const int account = random() % 100 < 75 ? 0 : 1;
        const int home = Slot(random);
        const int size = std::min(ConversationSize(random), total - made);
        std::int64_t stamp = now - static_cast<std::int64_t>(random() % (3 * 365 * 86400));
        const std::string subject = words.Subject();
        const std::string root = "c" + std::to_string(conversation) + ".0@bench.example";
        for (int i = 0; i < size; ++i, ++made) {
            if (i > 0) stamp += static_cast<std::int64_t>(random() % (2 * 86400));
            // Many clients write whole minutes: equal stamps are common.
            const std::int64_t written = random() % 10 < 3 ? stamp - stamp % 60 : stamp;
            const int folder = random() % 100 < 80 ? home : Slot(random);
            CachedMail m;
            m.Info.Key = std::to_string(1000 + folder) + ":" + std::to_string(made);
            m.Info.Date = std::min(written, now);
            m.Info.From = "sender" + std::to_string(random() % 400) + "@example.test";
            m.Info.MessageId = "<c" + std::to_string(conversation) + "." + std::to_string(i) + "@bench.example>";
            m.Info.Attached = random() % 10 == 0;
            m.Info.Body = words.Body(3500 + random() % 1200, random() % 100 < 30, random() % 10000 == 0);
            m.Info.Recipients = "me@example.test";
            m.Info.Cc = "";
            m.Name = "Personne " + std::to_string(random() % 400);
            m.Subject = i == 0 ? subject : "Re: " + subject;
            m.Unread = random() % 100 < 3;
            m.Starred = random() % 100 < 2;
            MergeBatch& batch = batches[{account, folder}];
            batch.Roots[m.Info.Key] = i == 0 ? std::string() : root;
            if (account == 1) batch.Threads[m.Info.Key] = 1'000'000'000'000ull + static_cast<unsigned>(conversation);
            if (account == 0 && folder == 0) out.inboxFlags.push_back({m.Info.Key, {m.Unread, m.Starred}});
            batch.Added.push_back(std::move(m));
        }
        flush(false);
    }
    flush(true);
    return out;
}

template <typename F>
double Median(F&& operation) {
    std::vector<double> ms;
    for (int runs = kRuns; static_cast<int>(ms.size()) < runs;) {
        auto start = Clock::now();
        operation();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (ms.front() > 1000) runs = kSlowRuns;
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void Report(const char* name, double ms, const std::string& note = {}) {
    std::printf("  %-40s %10.2f ms%s%s\n", name, ms, note.empty() ? "" : "   ", note.c_str());
}

bool failed = false;

void Check(bool ok, const std::string& what) {
    if (!ok) failed = true;
    std::printf("  %-40s %s\n", what.c_str(), ok ? "ok" : "FAILED");
}

// The plan of a statement, one detail per line.
std::string Plan(SqliteConnection& c, const std::string& sql) {
    SqliteStatement plan = c.Prepare("EXPLAIN QUERY PLAN " + sql);
    std::string out;
    while (plan.Step()) out += "      " + plan.Text(3) + "\n";
    return out;
}

// Checks that the plan holds every wanted detail and none of the unwanted ones, then prints it.
void CheckPlan(SqliteConnection& c, const char* name, const std::string& sql, std::vector<std::string_view> wanted,
               std::vector<std::string_view> unwanted = {}) {
    const std::string plan = Plan(c, sql);
    std::string what = std::string("plan of ") + name;
    bool ok = true;
    for (std::string_view w : wanted) {
        ok = ok && plan.find(w) != std::string::npos;
        what += std::string(" +") + std::string(w);
    }
    for (std::string_view u : unwanted) {
        ok = ok && plan.find(u) == std::string::npos;
        what += std::string(" -") + std::string(u);
    }
    Check(ok, what);
    std::printf("%s", plan.c_str());
}

void Run(int total) {
    TempDirectory dir("Tarnwick-bench-");
    ConnectionDescription d;
    d.DataSource = dir.path() / "accounts.sqlite3";
    d.Key = LocalVault::KeyTextOf(RandomBytes(32));
    BenchStore store(d);
    store.Save(Imap("travail@example.test"), nullptr);
    store.Save(GoogleMail::ProfileFor("perso@gmail.com"), nullptr);
    store.SetPreference(AccountCache::ConversationSetting(0), 1);
    store.SetPreference(AccountCache::ConversationSetting(1), 1);
    // A used profile holds a few dozen other settings beside them.
    for (int account = 0; account < 2; ++account)
        for (const char* name : {"protect", "notify", "signature", "images", "checkMinutes", "folders", "rules",
                                 "order", "preview", "archive"})
            store.SetPreference("mail." + std::to_string(account) + "." + name, 1);
    for (const char* name : {"mail.twoColumns", "calendar.mode", "fullSyncMinutes", "theme", "read_delay",
                             "contacts.sort", "calendar.week", "alerts.quiet", "language", "density"})
        store.SetPreference(name, 0);

    auto start = Clock::now();
    Generated generated = Generate(store, total);
    {
        SqliteConnection c = store.Open();
        c.Execute("ANALYZE");
    }
    std::printf("\n%d messages (generated and merged in %.1f s, database %.0f MB)\n", total,
                std::chrono::duration<double>(Clock::now() - start).count(),
                static_cast<double>(std::filesystem::file_size(d.DataSource)) / 1e6);

    auto pageCursor = [&](auto page, int n) {
        ListCursor cursor;
        for (int i = 1; i < n; ++i) {
            auto rows = page(cursor);
            if (rows.empty()) break;
            cursor = ListCursor::After(rows.back());
        }
        return cursor;
    };
    auto conversations = [&](ListCursor cursor) { return store.ConversationPage(-1, {}, cursor, FolderSlot::Inbox, ListTab::All, 0); };
    auto flat = [&](ListCursor cursor) { return store.Search(-1, {}, cursor, FolderSlot::Inbox, ListTab::All, {}, false, 0); };
    // The time first, then the row count it saw (arguments are evaluated in no fixed order).
    auto measure = [&](const char* name, auto query) {
        std::size_t rows = 0;
        double ms = Median([&] { rows = query().size(); });
        Report(name, ms, std::to_string(rows) + " rows");
    };
    measure("ConversationPage, first page", [&] { return conversations({}); });
    const ListCursor conversation20 = pageCursor(conversations, 20);
    measure("ConversationPage, 20th page", [&] { return conversations(conversation20); });
    measure("Search without text, first page", [&] { return flat({}); });
    const ListCursor flat20 = pageCursor(flat, 20);
    measure("Search without text, 20th page", [&] { return flat(flat20); });
    measure("Search, rare term", [&] { return store.Search(-1, kRareTerm, {}, FolderSlot::Inbox, ListTab::All, {}, false, 0); });
    measure("Search, common term", [&] { return store.Search(-1, kCommonTerm, {}, FolderSlot::Inbox, ListTab::All, {}, false, 0); });
    measure("UnreadCounts, INBOX", [&] { return store.UnreadCounts(FolderSlot::Inbox); });

    MailFolder inbox;
    inbox.Account = 0;
    inbox.Path = "INBOX";
    inbox.View = FolderSlot::Inbox;
    MergeBatch same;
    for (std::size_t i = 0; i < generated.inboxFlags.size() && same.Flags.size() < 50000; ++i)
        same.Flags.insert(generated.inboxFlags[i]);
    MergeBatch changed = same;
    std::size_t k = 0;
    for (auto& [key, flags] : changed.Flags)
        if (k++ % 10 == 0) flags.first = !flags.first;
    int written = -1;
    const std::string states = std::to_string(same.Flags.size()) + " flag states";
    double ms = Median([&] { written = store.Merge(inbox, same); });
    Report("Merge, 0 % changed", ms, states);
    Check(written == 0, "Merge of unchanged states writes 0 rows (" + std::to_string(written) + ")");
    // Alternate between the two states so that every timed run changes a tenth of the rows.
    int runs = 0;
    ms = Median([&] { written = store.Merge(inbox, runs++ % 2 ? same : changed); });
    Report("Merge, 10 % changed", ms, states);
    Check(written == static_cast<int>((same.Flags.size() + 9) / 10),
          "Merge of 10 % changed writes " + std::to_string(written) + " rows");

    SqliteConnection c = store.Open();
    {
        SearchFunctions functions = AccountCache::RegisterSearch(c, "x");
        // The flat list walks the folder's index in list order and stops after 50 rows.
        CheckPlan(c, "Search", AccountCache::SearchSql(false), {"USING INDEX inbox"}, {"TEMP B-TREE"});
        CheckPlan(c, "Search with text", AccountCache::SearchSql(true), {"USING INDEX inbox"}, {"TEMP B-TREE"});
        // The grouping reads only the covering index; the table is read for the rows of the page alone,
        // after they were matched against its heads.
        const std::string conversations = AccountCache::ConversationSql(false);
        CheckPlan(c, "ConversationPage", conversations, {"COVERING INDEX conversation_order_v1"});
        const std::string plan = Plan(c, conversations);
        const std::size_t page = plan.find("SEARCH page"), rows = plan.find("SEARCH m USING INTEGER PRIMARY KEY");
        Check(page != std::string::npos && rows != std::string::npos && page < rows,
              "plan of ConversationPage reads message rows after the page");
    }
    CheckPlan(c, "UnreadCounts", "SELECT account,count(*) FROM messages WHERE unread AND folder=$d GROUP BY account",
              {"COVERING INDEX folder_counts"});
    CheckPlan(c, "Merge flag states",
              "UPDATE messages SET folder=$folder,unread=$unread,star=$star WHERE account=$account AND remote=$key\r\n"
              "AND (folder<>$folder OR unread<>$unread OR star<>$star)",
              {"sqlite_autoindex_messages_1 (account=? AND remote=?)"});
    ConnectionPool::ClearAll();
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    // Each figure shows as soon as it is measured, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        if (n <= 0) {
            std::fprintf(stderr, "usage: messages_bench [N ...]\n");
            return 2;
        }
        sizes.push_back(n);
    }
    if (sizes.empty()) sizes = {100000, 500000};
    for (int n : sizes) tarnwick::Run(n);
    return tarnwick::failed ? 1 : 0;
}
