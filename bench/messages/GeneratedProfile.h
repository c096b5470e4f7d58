#pragma once
// A generated profile of realistic shape for the message list's benchmarks: two accounts (one Gmail),
// a few folders, conversations of one to thirty messages, bodies of about 4 KB, both accounts grouping
// conversations, and the timing helpers the benchmarks print with.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "accounts/GoogleMail.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "store/MailTextIndex.h"

namespace tarnwick::bench {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kCommonTerm = "réunion";
inline constexpr std::string_view kTwoPercentTerm = "Quadrilatère";  // in about 2 % of bodies
// One sender of the 400 the generator draws from (each about 0.25 % of the messages), by address and
// by name.
inline constexpr std::string_view kSenderAddress = "sender123@example.test";
inline constexpr std::string_view kSenderName = "Personne 123";
inline constexpr std::string_view kRareTerm =
    "KALÉIDOSCOPE";  // written in lower case in about 1 of 10,000 bodies
// Runs per operation; operations slower than a second get fewer, so the large profile stays quick.
inline constexpr int kRuns = 5;
inline constexpr int kSlowRuns = 3;

// A store over a prepared key: no key store involved, the schema installed by hand.
class BenchStore : public AccountCache {
  public:
    explicit BenchStore(ConnectionDescription d) : AccountCache(std::move(d)) {
        SqliteConnection c = Open();
        Initialize(c, accounts_);
    }
};

inline Profile Imap(std::string address) {
    return {address,
            false,
            {"imap.example.test", 993, false, address},
            {"smtp.example.test", 465, false, address},
            "Travail",
            "#112233"};
}

class Words {
  public:
    explicit Words(std::mt19937_64& random) : random_(random) {
        const char* syllables[] = {"ra", "mo", "ti",  "lé",  "ver", "sa",  "pon", "qui",
                                   "dé", "lu", "cha", "bri", "no",  "fé",  "gal", "ter",
                                   "mi", "zo", "pré", "ca",  "ou",  "ren", "sel", "vi"};
        for (int i = 0; i < 3000; ++i) {
            std::string w;
            int n = 1 + static_cast<int>(random_() % 3);
            for (int k = 0; k < n; ++k) w += syllables[random_() % std::size(syllables)];
            words_.push_back(w);
        }
    }
    std::string Body(std::size_t size, bool common, bool rare, bool twoPercent = false) {
        std::string body;
        body.reserve(size + 32);
        std::size_t commonAt = common ? random_() % size : std::string::npos;
        std::size_t rareAt = rare ? random_() % size : std::string::npos;
        std::size_t twoAt = twoPercent ? random_() % size : std::string::npos;
        while (body.size() < size) {
            if (body.size() >= commonAt) {
                body += std::string(kCommonTerm) + " ";
                commonAt = std::string::npos;
            }
            if (body.size() >= twoAt) {
                body += "quadrilatère ";
                twoAt = std::string::npos;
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
    std::string Subject() {
        return words_[random_() % words_.size()] + " " + words_[random_() % words_.size()];
    }

  private:
    std::mt19937_64& random_;
    std::vector<std::string> words_;
};

struct Generated {
    std::vector<std::pair<std::string, std::pair<bool, bool>>> inboxFlags;  // account 0, INBOX
};

inline int Slot(std::mt19937_64& random) {
    int r = static_cast<int>(random() % 100);
    return r < 70 ? 0 : r < 80 ? 1 : r < 95 ? 3 : 101;
}

inline int ConversationSize(std::mt19937_64& random) {
    int r = static_cast<int>(random() % 100);
    if (r < 55) return 1;
    if (r < 75) return 2;
    if (r < 85) return 3;
    if (r < 93) return 4 + static_cast<int>(random() % 3);
    if (r < 98) return 7 + static_cast<int>(random() % 6);
    return 13 + static_cast<int>(random() % 18);
}

inline Generated Generate(AccountCache& store, int total) {
    std::mt19937_64 random(20261231);
    Words words(random);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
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
            m.Info.MessageId =
                "<c" + std::to_string(conversation) + "." + std::to_string(i) + "@bench.example>";
            m.Info.Attached = random() % 10 == 0;
            m.Info.Body = words.Body(3500 + random() % 1200, random() % 100 < 30, random() % 10000 == 0,
                                     random() % 50 == 0);
            m.Info.Recipients = "me@example.test";
            m.Info.Cc = "";
            m.Name = "Personne " + std::to_string(random() % 400);
            m.Subject = i == 0 ? subject : "Re: " + subject;
            m.Unread = random() % 100 < 3;
            m.Starred = random() % 100 < 2;
            MergeBatch& batch = batches[{account, folder}];
            batch.Roots[m.Info.Key] = i == 0 ? std::string() : root;
            if (account == 1)
                batch.Threads[m.Info.Key] = 1'000'000'000'000ull + static_cast<unsigned>(conversation);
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

inline void Report(const char* name, double ms, const std::string& note = {}) {
    std::printf("  %-40s %10.2f ms%s%s\n", name, ms, note.empty() ? "" : "   ", note.c_str());
}

inline bool failed = false;

inline void Check(bool ok, const std::string& what) {
    if (!ok) failed = true;
    std::printf("  %-40s %s\n", what.c_str(), ok ? "ok" : "FAILED");
}

// The profile sizes of the command line (100,000 and 500,000 when none is given); none when an argument
// is not a positive number, after printing the usage line.
inline std::vector<int> Sizes(int argc, char** argv, const char* program) {
    // Each figure shows as soon as it is measured, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        if (n <= 0) {
            std::fprintf(stderr, "usage: %s [N ...]\n", program);
            return {};
        }
        sizes.push_back(n);
    }
    if (sizes.empty()) sizes = {100000, 500000};
    return sizes;
}

// Indexes every waiting row (what the background pass does once merges pause); returns how many.
inline int CatchUpAll(AccountCache& store) {
    SqliteConnection c = store.Open();
    int total = 0;
    for (int n; (n = MailTextIndex::CatchUp(c, 5000)) > 0;) total += n;
    return total;
}

// CatchUpAll, again while the background pass holds the write lock past the busy timeout (a loaded
// machine); returns how many rows the attempt that got through indexed.
inline int CatchUpAllRetrying(AccountCache& store) {
    for (int attempt = 0;; ++attempt) {
        try {
            return CatchUpAll(store);
        } catch (const SqliteException&) {
            if (attempt == 20) throw;
        }
    }
}

// The connection of a new profile database in directory ("accounts.sqlite3" under a random key).
inline ConnectionDescription ProfileConnection(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    ConnectionDescription d;
    d.DataSource = directory / "accounts.sqlite3";
    d.Key = LocalVault::KeyTextOf(RandomBytes(32));
    return d;
}

// Fills a new store with total messages and the settings of a used profile, then analyses it.
// beforeAnalysis runs once the messages are in, before the statistics are gathered (the text index's
// pass, whose statements the statistics of its own tables slow several times over).
inline Generated MakeProfile(AccountCache& store, const ConnectionDescription& d, int total,
                             const std::function<void()>& beforeAnalysis = {}) {
    store.Save(Imap("travail@example.test"), nullptr);
    store.Save(GoogleMail::ProfileFor("perso@gmail.com"), nullptr);
    store.SetPreference(AccountCache::ConversationSetting(0), 1);
    store.SetPreference(AccountCache::ConversationSetting(1), 1);
    // A used profile holds a few dozen other settings beside them.
    for (int account = 0; account < 2; ++account)
        for (const char* name : {"protect", "notify", "signature", "images", "checkMinutes", "folders",
                                 "rules", "order", "preview", "archive"})
            store.SetPreference("mail." + std::to_string(account) + "." + name, 1);
    for (const char* name : {"mail.twoColumns", "calendar.mode", "fullSyncMinutes", "theme", "read_delay",
                             "contacts.sort", "calendar.week", "alerts.quiet", "language", "density"})
        store.SetPreference(name, 0);

    auto start = Clock::now();
    Generated generated = Generate(store, total);
    std::printf("\n%d messages (generated and merged in %.1f s, database %.0f MB)\n", total,
                std::chrono::duration<double>(Clock::now() - start).count(),
                static_cast<double>(std::filesystem::file_size(d.DataSource)) / 1e6);
    if (beforeAnalysis) beforeAnalysis();
    {
        SqliteConnection c = store.Open();
        c.Execute("ANALYZE");
    }
    return generated;
}

}  // namespace tarnwick::bench
