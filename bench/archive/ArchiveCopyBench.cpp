// Copies 1,000 messages of about 50 KB from one Dovecot folder into the local archive, not cached in the
// profile, as the copy job runs them: one archive reader for the group, every copy read back and
// compared. Prints messages per second (target 100 or more) and the logins the server counted for the
// group (target 1), from its authentication log.
//
// TARNWICK_BENCH_MESSAGES changes the corpus size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/LocalArchiveCopy.h"
#include "mail/ArchiveReader.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/ConnectionPool.h"
#include "support/BenchMain.h"
#include "support/DovecotPeer.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

int Main() {
    const char* setting = std::getenv("TARNWICK_BENCH_MESSAGES");
    const int messages = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 1000;
    testing::TestCa authority;
    const testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    TlsTrust::TrustForTests(authority.AuthorityPem());
    testing::DovecotPeer server(certificate, {{"keep@example.test", "secret"}}, "auth_debug = yes");
    // About 50 KB each: 655 lines of about 76 bytes.
    testing::SeedMaildir(server, "keep@example.test", "INBOX", messages, "archive", 655);
    Profile account;
    account.Address = "keep@example.test";
    account.Incoming = Endpoint{"localhost", server.ImapsPort(), false, account.Address};
    account.Outgoing = Endpoint{"localhost", 465, false, account.Address};
    const AccountSecret secret(nullptr, nullptr, "secret", "secret");

    testing::ProfileStore profile(account);
    MailTransport transport(account, secret);
    transport.SyncFolders(*profile.sync, 0, profile.sync->Keys(0), {});
    std::vector<Header> rows;
    for (ListCursor cursor;;) {
        auto page = profile.cache->Search(0, {}, cursor, FolderSlot::Inbox, ListTab::All, {}, false, 0);
        rows.insert(rows.end(), page.begin(), page.end());
        if (page.size() < AccountCache::kPageSize) break;
        cursor = ListCursor::After(page.back());
    }
    const std::int64_t cached = profile.Count("SELECT count(*) FROM messages WHERE typeof(raw)<>'null'");
    const std::size_t loginsBefore = server.AuthenticationRequests().size();

    const auto start = Clock::now();
    int added = 0;
    {
        MailTransport::ArchiveReader reader(transport);
        for (const Header& row : rows) added += LocalArchiveCopy::CopyToLocalArchive(*profile.cache, row, &reader, {});
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t logins = server.AuthenticationRequests(loginsBefore + 1).size() - loginsBefore;
    const std::int64_t bytes = profile.Count("SELECT sum(length(raw)) FROM local_mail_v1");

    std::printf("archive copy: %zu messages listed, %lld cached, %d archived, %.1f MB\n", rows.size(),
                static_cast<long long>(cached), added, static_cast<double>(bytes) / 1e6);
    std::printf("copy: %.2f s, %.0f messages/s (target >= 100), %.2f MB/s\n", seconds, rows.size() / seconds,
                static_cast<double>(bytes) / 1e6 / seconds);
    std::printf("logins for the group: %zu (target 1)\n", logins);
    ConnectionPool::ClearAll();
    return added == static_cast<int>(rows.size()) && rows.size() == static_cast<std::size_t>(messages) ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("archive copy bench", tarnwick::Main); }
