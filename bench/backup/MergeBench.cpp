// The merge preview of a large backup against a large profile, as the backup page runs it (the copy of
// the stream, its verification and the preparation): 100,000 messages on each side with half of them in
// common, then 10,000 local contacts on each side with half in common. Prints
// merge_preview_messages_ms=<n> and merge_preview_contacts_ms=<n>.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "backup/MergePreview.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/PortableBackup.h"
#include "support/FreshProfile.h"

namespace tarnwick {
namespace {

constexpr int kMessages = 100000;
constexpr int kContacts = 10000;

void AddAccount(AccountCache& cache) {
    cache.Open().Execute(
        "INSERT INTO accounts(id,address,pop,ih,ip,it,iu,oh,op,ot,ou,label,color) VALUES(0,'alice@example.test',0,"
        "'localhost',993,0,'alice@example.test','localhost',465,0,'alice@example.test','','')");
}

void AddMessages(AccountCache& cache, int from, int to) {
    SqliteConnection c = cache.Open(false);
    SqliteTransaction transaction(c, SqliteTransaction::Mode::Immediate);
    SqliteStatement insert = c.Prepare(
        "INSERT INTO messages(account,remote,stamp,sender,address,mid,subject,attached,unread,star,folder,body,raw) "
        "VALUES(0,$remote,1767225600+$n,'Bob','bob@example.test',$mid,'Sujet',0,1,0,0,'Corps du message',x'0102')");
    for (int n = from; n < to; ++n) {
        insert.Bind("$remote", "1:1:" + std::to_string(n)).Bind("$n", n).Bind("$mid", "<" + std::to_string(n) + "@example.test>");
        insert.Run();
        insert.Reset();
    }
    transaction.Commit();
}

void AddContacts(AccountCache& cache, int from, int to) {
    SqliteConnection c = cache.Open(false);
    SqliteTransaction transaction(c, SqliteTransaction::Mode::Immediate);
    SqliteStatement insert = c.Prepare("INSERT INTO contacts VALUES($id,$card,0)");
    for (int n = from; n < to; ++n) {
        const std::string id = "c" + std::to_string(n);
        insert.Bind("$id", id)
            .Bind("$card", "{\"Fields\":{\"FN\":\"Personne " + std::to_string(n) + "\",\"EMAIL\":\"p" + std::to_string(n) +
                               "@example.test\",\"TEL\":\"+3360" + std::to_string(1000000 + n) + "\"}}");
        insert.Run();
        insert.Reset();
    }
    transaction.Commit();
}

long long PreviewMs(AccountCache& cache, std::stringstream& backup, const std::string& key, MergeSummary& summary) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<MergePreview> preview = PortableBackup::Preview(cache, backup, key);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    summary = preview->Summary();
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Backs up a profile filled by fill(0, count), then replaces its first half by items the backup lacks
// (drop removes the first count / 2 of them) and times the preview of that backup.
void Measure(const char* figure, int count, void (*fill)(AccountCache&, int, int), const char* drop) {
    const std::string key = PortableBackup::NewKey();
    TempDirectory dir("Tarnwick-merge-bench-");
    AccountCache cache(testing::FreshProfileDatabase(dir.path()));
    AddAccount(cache);
    fill(cache, 0, count);
    std::stringstream backup;
    PortableBackup::Export(cache, backup, key);
    cache.Open().Execute(std::string(drop) + std::to_string(count / 2));
    fill(cache, count, count + count / 2);
    MergeSummary summary;
    const long long ms = PreviewMs(cache, backup, key, summary);
    std::fprintf(stderr, "%s\n", summary.ToString().c_str());
    std::printf("%s=%lld\n", figure, ms);
    ConnectionPool::ClearAll();
}

void Run() {
    Measure("merge_preview_messages_ms", kMessages, AddMessages, "DELETE FROM messages WHERE id<=");
    Measure("merge_preview_contacts_ms", kContacts, AddContacts, "DELETE FROM contacts WHERE rowid<=");
}

}  // namespace
}  // namespace tarnwick

int main() {
    try {
        tarnwick::Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "backup_merge_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
