// A copy of one 1,000-message folder from one Dovecot user to another, every copy proved by reading it
// back, as the transfer between accounts runs it. Prints the time (median of the rounds, after one
// warm-up round), messages per second and MB per second of source messages, and the second run over
// the same folder, which finds every copy in place and appends nothing.
//
// TARNWICK_BENCH_MESSAGES changes the corpus size, TARNWICK_BENCH_ROUNDS the number of rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/ConnectionPool.h"
#include "support/DovecotPeer.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Text that is not a number, zero and negative values all give the fallback, so callers get a
// count of at least 1 as long as their fallback is. A leading number is enough: "12x" gives 12.
int Setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

Profile Account(const testing::DovecotPeer& server, const std::string& user) {
    Profile p;
    p.Address = user;
    p.Incoming = Endpoint{"localhost", server.ImapsPort(), false, user};
    p.Outgoing = Endpoint{"localhost", 465, false, user};
    return p;
}

// The default three rounds give index 1, the middle one; four would give the third smallest. The
// list must not be empty, which Setting ensures by never allowing zero rounds.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int Main() {
    const int messages = Setting("TARNWICK_BENCH_MESSAGES", 1000);
    const int rounds = Setting("TARNWICK_BENCH_ROUNDS", 3);
    testing::TestCa authority;
    const testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    TlsTrust::TrustForTests(authority.AuthorityPem());
    std::vector<testing::DovecotPeer::User> users{{"from@example.test", "secret"}};
    // One target user per round, warm-up included, so each first copy starts from an empty
    // mailbox. Three rounds need to0 to to3, hence the <=.
    for (int round = 0; round <= rounds; ++round) users.push_back({"to" + std::to_string(round) + "@example.test", "secret"});
    testing::DovecotPeer server(certificate, users);
    testing::SeedMaildir(server, "from@example.test", "INBOX", messages, "copy", 30);
    const AccountSecret secret(nullptr, nullptr, "secret", "secret");
    const Profile source = Account(server, "from@example.test");

    std::vector<double> first, again;
    double megabytes = 0;
    for (int round = 0; round <= rounds; ++round) {
        const Profile target = Account(server, "to" + std::to_string(round) + "@example.test");
        testing::ProfileStore profile(source);
        // Adds the target as the second account of the same cache: from here 0 is the source and 1
        // the target, in the sync calls, the search and the folder lookup.
        profile.cache->Save(target, nullptr);
        MailTransport from(source, secret), to(target, secret);
        // Both sides are synchronised before the clock starts: the source to give the rows to
        // copy, the target to give the folder they go to.
        from.SyncFolders(*profile.sync, 0, profile.sync->Keys(0), {});
        to.SyncFolders(*profile.sync, 1, profile.sync->Keys(1), {});
        std::vector<Header> rows;
        for (ListCursor cursor;;) {
            auto page = profile.cache->Search(0, {}, cursor, FolderSlot::Inbox, ListTab::All, {}, false, 0);
            rows.insert(rows.end(), page.begin(), page.end());
            // A short page is the last one. When the count is an exact multiple of the page size,
            // one more search returns an empty page and ends the loop here, before back() would be
            // called on it.
            if (page.size() < AccountCache::kPageSize) break;
            cursor = ListCursor::After(page.back());
        }
        for (Header& row : rows) row.Mailbox = source;
        MailFolder inbox;
        // The cache holds the folders of both accounts, so the view alone is not enough to pick
        // the target's INBOX.
        for (const MailFolder& f : profile.cache->Folders())
            if (f.Account == 1 && f.View == FolderSlot::Inbox) inbox = f;
        int done = 0;
        const auto timed = [&] {
            const auto start = Clock::now();
            from.CopyAcross(*profile.cache, rows, to, inbox, [&](int n) { done = n; }, {});
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        // The two initialisers run from left to right, so the second call finds the copies made by
        // the first.
        const double once = timed(), twice = timed();
        // The callback overwrites the count, so this checks the second run: rows already in place
        // must be reported as done too.
        if (done != static_cast<int>(rows.size())) throw std::runtime_error("not every row was reported");
        // Round 0 is the warm-up; its times are dropped.
        if (round > 0) first.push_back(once), again.push_back(twice);
        std::string size;
        server.Doveadm({"-f", "flow", "fetch", "-u", "from@example.test", "size.physical", "mailbox", "INBOX"}, &size);
        // Starts again from zero each round, since the same source folder is measured again and
        // would otherwise be added up several times.
        megabytes = 0;
        // The 14 is the length of "size.physical=", which steps over the label to its number. A
        // value of 2500000 adds 2.5 MB.
        for (std::size_t at = 0; (at = size.find("size.physical=", at)) != std::string::npos; at += 14)
            megabytes += std::atof(size.c_str() + at + 14) / 1e6;
    }
    const double t = Median(first), r = Median(again);
    std::printf("account copy: %d messages, %.1f MB\n", messages, megabytes);
    std::printf("first copy: %.2f s, %.0f messages/s, %.2f MB/s\n", t, messages / t, megabytes / t);
    std::printf("second run (nothing appended): %.2f s, %.0f messages/s\n", r, messages / r);
    // Closes the pooled connections while the server, a local of this function, is still running.
    ConnectionPool::ClearAll();
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() {
    try {
        return tarnwick::Main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "account copy bench failed: %s\n", e.what());
        return 1;
    }
}
