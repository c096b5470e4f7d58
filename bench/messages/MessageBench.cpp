// The message list's store queries on generated profiles of realistic shape: two accounts (one Gmail),
// a few folders, conversations of one to thirty messages, bodies of about 4 KB. Prints milliseconds per
// operation (median of several runs) and checks that the query plans use the intended indexes and that a
// merge of unchanged flag states writes no row.
//
//   messages_bench            100,000 and 500,000 messages (a few minutes, about 3 GB of temporary disk)
//   messages_bench N ...      the given sizes
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/Files.h"
#include "messages/GeneratedProfile.h"
#include "store/ConversationIndex.h"
#include "store/MailTextIndex.h"
#include "store/SearchFunctions.h"

namespace tarnwick {
namespace {

using namespace bench;

// The largest profile exported for notmuch, unless TARNWICK_BENCH_NOTMUCH asks for every size.
const int kNotmuchLimit = std::getenv("TARNWICK_BENCH_NOTMUCH") != nullptr ? 1 << 30 : 100000;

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

// The database's size and the part of it the text index takes.
void ReportIndexSize(AccountCache& store, const ConnectionDescription& d) {
    SqliteConnection c = store.Open();
    MailTextIndex::Drain();
    try {
        c.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const SqliteException&) {
        // A writer is busy: the size then includes the log's copies.
    }
    const double total = static_cast<double>(std::filesystem::file_size(d.DataSource)) / 1e6;
    const double index =
        static_cast<double>(c.ScalarInt("SELECT (SELECT sum(length(block))+count(*)*8 FROM mail_text_v1_data)"
                                                "+(SELECT sum(length(sz))+count(*)*12 FROM mail_text_v1_docsize)").value_or(0)) / 1e6;
    std::printf("  %-40s %10.0f MB   with the text index\n", "database size", total);
    std::printf("  %-40s %10.0f MB   without it (index about %.0f MB, %.0f %%)\n", "database size", total - index, index,
                100.0 * index / total);
}

// Messages merged per second into a new profile, with the text index's triggers and without them (as
// before the index); the kept conversations are in both.
void ReportMergeThroughput(int total) {
    for (bool indexed : {false, true}) {
        TempDirectory dir("Tarnwick-bench-merge-");
        const ConnectionDescription d = ProfileConnection(dir.path());
        BenchStore store(d);
        store.Save(Imap("travail@example.test"), nullptr);
        store.Save(GoogleMail::ProfileFor("perso@gmail.com"), nullptr);
        store.SetPreference(AccountCache::ConversationSetting(0), 1);
        store.SetPreference(AccountCache::ConversationSetting(1), 1);
        if (!indexed)
            store.Open().Execute(
                "DROP TRIGGER mail_text_insert_v1;DROP TRIGGER mail_text_update_v1;DROP TRIGGER mail_text_delete_v1");
        auto start = Clock::now();
        Generate(store, total);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("  %-40s %10.0f msg/s   %d messages\n", indexed ? "Merge throughput, with text index" : "Merge throughput, without text index",
                    total / seconds, total);
        if (indexed) {
            // At once, before the background pass's quiet time is up.
            start = Clock::now();
            const int done = CatchUpAll(store);
            const double indexing = std::chrono::duration<double>(Clock::now() - start).count();
            std::printf("  %-40s %10.0f msg/s   %d left for the pass\n", "Text indexing (background pass)",
                        done > 0 ? done / indexing : 0.0, done);
            MailTextIndex::Drain();
        }
        ConnectionPool::ClearAll();
    }
}

// What the kept conversations take of the database: their two tables and three indexes.
void ReportConversationSize(AccountCache& store) {
    SqliteConnection c = store.Open();
    std::optional<std::int64_t> bytes;
    try {
        bytes = c.ScalarInt(
        "SELECT sum(pgsize) FROM dbstat WHERE name IN ('conversation_members_v1','conversation_groups_v1',"
        "'missing_roots_v1','conversation_heads_v1','conversation_account_pages_v1')");
    } catch (const SqliteException&) {
        // A library built without the dbstat table: the size stays unknown.
    }
    if (bytes) std::printf("  %-40s %10.0f MB\n", "kept conversations", static_cast<double>(*bytes) / 1e6);
}

// The same INBOX slot exported as a Maildir (one file per message, its headers and body as stored),
// indexed by notmuch, and the same first pages asked of it: its thread list and its search, each through
// the notmuch program (so its start-up counts, a few milliseconds). Only where notmuch is installed.
void ReportNotmuch(AccountCache& store, const std::filesystem::path& dir) {
    auto ours = [&] { return store.Search(-1, {}, {}, FolderSlot::Inbox, ListTab::All, kSenderAddress, false, 0).size(); };
    if (std::system("command -v notmuch >/dev/null 2>&1") != 0) {
        std::printf("  %-40s %10s\n", "notmuch", "not installed");
        return;
    }
    const std::filesystem::path mail = dir / "maildir";
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(mail / sub);
    {
        SqliteConnection c = store.Open();
        SqliteStatement rows = c.Prepare(
            "SELECT m.id,m.sender,m.address,m.subject,m.stamp,m.mid,m.body,m.recipients,r.root FROM messages m "
            "LEFT JOIN reply_roots r ON r.message_id=m.id WHERE m.folder=0");
        while (rows.Step()) {
            std::string text = "From: " + rows.Text(1) + " <" + rows.Text(2) + ">\nTo: " + rows.Text(7) + "\nSubject: " +
                               rows.Text(3) + "\nMessage-ID: " + rows.Text(5) + "\n";
            if (!rows.IsNull(8) && !rows.Text(8).empty()) text += "References: <" + rows.Text(8) + ">\n";
            const std::time_t stamp = static_cast<std::time_t>(rows.Int64(4));
            char date[64];
            std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&stamp));
            text += "Date: " + std::string(date) + "\nContent-Type: text/plain; charset=utf-8\n\n" + rows.Text(6) + "\n";
            WriteAllText(mail / "cur" / (std::to_string(rows.Int64(0)) + ".bench:2,S"), text);
        }
    }
    const std::filesystem::path config = dir / "notmuch-config";
    WriteAllText(config, "[database]\npath=" + mail.string() + "\n[new]\ntags=inbox\n[maildir]\nsynchronize_flags=false\n");
    const std::string run = "NOTMUCH_CONFIG='" + config.string() + "' notmuch ";
    auto start = Clock::now();
    if (std::system((run + "new --quiet >/dev/null 2>&1").c_str()) != 0) {
        std::printf("  %-40s %10s\n", "notmuch new", "failed");
        return;
    }
    Report("notmuch new (indexing the INBOX)", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    auto measure = [&](const char* name, const std::string& arguments) {
        Report(name, Median([&] { (void)std::system((run + arguments + " >/dev/null 2>&1").c_str()); }));
    };
    measure("notmuch thread list, first page", "search --limit=50 --sort=newest-first '*'");
    measure("notmuch thread list, 20th page", "search --offset=950 --limit=50 --sort=newest-first '*'");
    measure("notmuch search, rare term", "search --limit=50 --sort=newest-first kaléidoscope");
    measure("notmuch search, term in 2 %", "search --limit=50 --sort=newest-first quadrilatère");
    measure("notmuch search, common term", "search --limit=50 --sort=newest-first réunion");
    measure("notmuch search, sender box", "search --limit=50 --sort=newest-first from:" + std::string(kSenderAddress));
    measure("notmuch search, a sender's name", "search --limit=50 --sort=newest-first '" + std::string(kSenderName) + "'");
    // Ours beside notmuch's same search, five rounds, the two alternating, and the ratio of the medians.
    auto alternate = [&](const char* name, const std::function<std::size_t()>& mineOnce, const std::string& arguments,
                         double target, const char* check) {
        std::vector<double> mine, theirs;
        for (int round = 0; round < 5; ++round) {
            mine.push_back(Median(mineOnce));
            theirs.push_back(
                Median([&] { (void)std::system((run + arguments + " >/dev/null 2>&1").c_str()); }));
        }
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        const double ratio = mine[2] / theirs[2];
        std::printf("  %-40s %10.2f ms   notmuch %.2f ms, %.2f (target <= %.2f; rounds %.2f-%.2f and %.2f-%.2f ms)\n",
                    name, mine[2], theirs[2], ratio, target, mine.front(), mine.back(), theirs.front(), theirs.back());
        Check(ratio <= target, check);
    };
    alternate("Sender box beside notmuch's from:", ours,
              "search --limit=50 --sort=newest-first from:" + std::string(kSenderAddress), 0.5,
              "the sender box takes at most half notmuch's from:");
    alternate(
        "A sender's name beside notmuch",
        [&] { return store.ConversationPage(-1, kSenderName, {}, FolderSlot::Inbox, ListTab::All, 0).size(); },
        "search --limit=50 --sort=newest-first '" + std::string(kSenderName) + "'", 0.7,
        "a sender's name as search text takes at most 0.7 of notmuch's search");
}

void Run(int total) {
    TempDirectory dir("Tarnwick-bench-");
    const ConnectionDescription d = ProfileConnection(dir.path());
    BenchStore store(d);
    Generated generated = MakeProfile(store, d, total, [&] {
        // Right after the last merge, before the pass's quiet time is up: every new row still waits for
        // the index and is a candidate of every search. Once, as a user would see it. Target: 20 ms.
        {
            const std::int64_t waiting = store.Open().ScalarInt("SELECT count(*) FROM mail_text_pending_v1").value_or(0);
            const auto asked = Clock::now();
            const std::size_t rows =
                store.ConversationPage(-1, kRareTerm, {}, FolderSlot::Inbox, ListTab::All, 0).size();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            Report("Rare term right after the sync", ms,
                   std::to_string(rows) + " rows, " + std::to_string(waiting) + " rows not indexed yet");
            Check(ms < 20, "a rare term right after the sync takes less than 20 ms");
            // Of which the text index's candidates, asked once more.
            {
                SqliteConnection c = store.Open();
                const auto start = Clock::now();
                const auto candidates = MailTextIndex::Candidates(c, kRareTerm);
                Report("  of which the index's candidates", std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                       std::to_string(candidates ? candidates->size() : 0) + " candidates");
            }
            // What the merges' trigram lists take until the pass has the rows (row headers about 12 bytes).
            const double lists =
                static_cast<double>(store.Open().ScalarInt(
                    "SELECT ifnull(sum(length(entries))+count(*)*12,0) FROM mail_text_postings_v1").value_or(0)) / 1e6;
            std::printf("  %-40s %10.0f MB   until the pass has their rows\n", "trigram lists of the merges", lists);
        }
        auto start = Clock::now();
        const int indexed = CatchUpAllRetrying(store);
        Report("Text indexing of the rest", std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
               std::to_string(indexed) + " messages");
        MailTextIndex::Drain();
    });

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
    auto oneAccount = [&](ListCursor cursor) { return store.ConversationPage(0, {}, cursor, FolderSlot::Inbox, ListTab::All, 0); };
    measure("ConversationPage, one account, 1st page", [&] { return oneAccount({}); });
    const ListCursor oneAccount20 = pageCursor(oneAccount, 20);
    measure("ConversationPage, one account, 20th page", [&] { return oneAccount(oneAccount20); });
    auto grouped = [&](ListCursor cursor) {
        return store.ConversationPage(-1, {}, cursor, FolderSlot::Inbox, ListTab::All, 0, ConversationGrouping::Query);
    };
    measure("ConversationPage grouped at read time", [&] { return grouped({}); });
    auto tab = [&](ListTab which) {
        return [&, which](ListCursor cursor) { return store.ConversationPage(-1, {}, cursor, FolderSlot::Inbox, which, 0); };
    };
    measure("ConversationPage, unread tab", [&] { return tab(ListTab::Unread)({}); });
    const ListCursor unread20 = pageCursor(tab(ListTab::Unread), 20);
    measure("ConversationPage, unread tab, 20th page", [&] { return tab(ListTab::Unread)(unread20); });
    measure("ConversationPage, starred tab", [&] { return tab(ListTab::Starred)({}); });
    measure("ConversationPage, unread tab (read time)", [&] {
        return store.ConversationPage(-1, {}, {}, FolderSlot::Inbox, ListTab::Unread, 0, ConversationGrouping::Query);
    });
    measure("Search without text, first page", [&] { return flat({}); });
    const ListCursor flat20 = pageCursor(flat, 20);
    measure("Search without text, 20th page", [&] { return flat(flat20); });
    measure("Search, rare term", [&] { return store.Search(-1, kRareTerm, {}, FolderSlot::Inbox, ListTab::All, {}, false, 0); });
    measure("Search, common term", [&] { return store.Search(-1, kCommonTerm, {}, FolderSlot::Inbox, ListTab::All, {}, false, 0); });
    measure("Search, term in 2 % of bodies", [&] { return store.Search(-1, kTwoPercentTerm, {}, FolderSlot::Inbox, ListTab::All, {}, false, 0); });
    // The advanced search's sender box alone: one sender of the 400.
    measure("Search, sender box (1 sender in 400)",
            [&] { return store.Search(-1, {}, {}, FolderSlot::Inbox, ListTab::All, kSenderAddress, false, 0); });
    const ListCursor rare20 = pageCursor([&](ListCursor cursor) { return store.Search(-1, "ra", cursor, FolderSlot::Inbox, ListTab::All, {}, false, 0); }, 20);
    measure("Search, 2-letter term (scan), 20th page", [&] { return store.Search(-1, "ra", rare20, FolderSlot::Inbox, ListTab::All, {}, false, 0); });
    measure("ConversationPage, rare term", [&] { return store.ConversationPage(-1, kRareTerm, {}, FolderSlot::Inbox, ListTab::All, 0); });
    measure("ConversationPage, term in 2 %", [&] { return store.ConversationPage(-1, kTwoPercentTerm, {}, FolderSlot::Inbox, ListTab::All, 0); });
    auto twoPercent = [&](ListCursor cursor) {
        return store.ConversationPage(-1, kTwoPercentTerm, cursor, FolderSlot::Inbox, ListTab::All, 0);
    };
    const ListCursor twoPercent20 = pageCursor(twoPercent, 20);
    measure("ConversationPage, term in 2 %, 20th page", [&] { return twoPercent(twoPercent20); });
    measure("ConversationPage, common term", [&] { return store.ConversationPage(-1, kCommonTerm, {}, FolderSlot::Inbox, ListTab::All, 0); });
    // A sender's name typed as search text: common trigrams ("PER", "SON") beside rare ones.
    measure("ConversationPage, a sender's name",
            [&] { return store.ConversationPage(-1, kSenderName, {}, FolderSlot::Inbox, ListTab::All, 0); });
    measure("ConversationPage, term in 2 % (read time)", [&] {
        return store.ConversationPage(-1, kTwoPercentTerm, {}, FolderSlot::Inbox, ListTab::All, 0, ConversationGrouping::Query);
    });
    // notmuch beside them, on the same messages (a Maildir export takes minutes at 500,000).
    if (total <= kNotmuchLimit) ReportNotmuch(store, dir.path());
    ReportIndexSize(store, d);
    ReportConversationSize(store);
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
        // Few candidates are read by id and sorted; many are checked along the folder's index.
        CheckPlan(c, "Search, few candidates", MailSearch::SearchSql(true, MailSearch::Narrowing::Few),
                  {"USING INTEGER PRIMARY KEY"}, {"USING INDEX inbox"});
        CheckPlan(c, "Search, many candidates", MailSearch::SearchSql(true, MailSearch::Narrowing::Many),
                  {"USING INDEX inbox"}, {"TEMP B-TREE"});
        // The kept heads are read along the page index, 50 at most, with no sort of the slot.
        CheckPlan(c, "ConversationPage (kept heads)", ConversationIndex::PageSql({true, true}, -1),
                  {"INDEX conversation_account_pages_v1"});
        CheckPlan(c, "ConversationPage (kept heads, one account)", ConversationIndex::PageSql({true, true}, 0),
                  {"INDEX conversation_account_pages_v1"});
        // An account that does not group reads its messages' page index, covered, without the table.
        CheckPlan(c, "ConversationPage (an account that does not group)", ConversationIndex::PageSql({false, true}, 0),
                  {"INDEX account_pages_v1"}, {"conversation_account_pages_v1"});
        // The tabs walk their own partial index, the searches the slot's, in list order without a sort.
        CheckPlan(c, "ConversationPage, unread tab", Conversations::TabPageSql(ListTab::Unread, false, MailSearch::Narrowing::None),
                  {"INDEX unread_pages_v1", "INDEX conversation_groups_v1"});
        CheckPlan(c, "ConversationPage, starred tab", Conversations::TabPageSql(ListTab::Starred, false, MailSearch::Narrowing::None),
                  {"INDEX starred_pages_v1"});
        CheckPlan(c, "ConversationPage, many candidates", Conversations::TabPageSql(ListTab::All, true, MailSearch::Narrowing::Many),
                  {"INDEX conversation_order_v1"});
        // The grouping at read time reads only the covering index; the table is read for the rows of the
        // page alone, after they were matched against its heads.
        const std::string conversations = AccountCache::ConversationSql(false);
        CheckPlan(c, "ConversationPage", conversations, {"COVERING INDEX conversation_order_v1"});
        const std::string plan = Plan(c, conversations);
        const std::size_t page = plan.find("SEARCH page"), rows = plan.find("SEARCH m USING INTEGER PRIMARY KEY");
        Check(page != std::string::npos && rows != std::string::npos && page < rows,
              "plan of ConversationPage reads message rows after the page");
    }
    // The unread rows' own index: only they are read.
    CheckPlan(c, "UnreadCounts", "SELECT account,count(*) FROM messages WHERE unread AND folder=$d GROUP BY account",
              {"INDEX unread_pages_v1"});
    CheckPlan(c, "Merge flag states",
              "UPDATE messages SET folder=$folder,unread=$unread,star=$star WHERE account=$account AND remote=$key\r\n"
              "AND (folder<>$folder OR unread<>$unread OR star<>$star)",
              {"sqlite_autoindex_messages_1 (account=? AND remote=?)"});
    ConnectionPool::ClearAll();
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    const std::vector<int> sizes = tarnwick::bench::Sizes(argc, argv, "messages_bench");
    if (sizes.empty()) return 2;
    std::printf("\nNew messages merged (generated as a folder synchronisation merges them)\n");
    tarnwick::ReportMergeThroughput(20000);
    for (int n : sizes) tarnwick::Run(n);
    return tarnwick::bench::failed ? 1 : 0;
}
