// The mail files page's store work on a generated encrypted profile: one listing page (50 rows and the
// probe of the next page) over 200,000 attached messages of which 5,000 Gmail messages have a copy in a
// label, without and with a text; one local indexing pass of 20 downloaded messages of 200 KB; and the
// local route decoding a 50 MB base64 attachment from the stored message, with the growth of the peak
// resident memory, and the page's save of it into a temporary file moved into place. Prints medians
// against the targets and fails when one is missed.
//
// Arguments: the number of attached messages (200,000 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "base/Encoding.h"
#include "base/Files.h"
#include "base/PartialFile.h"
#include "messages/GeneratedProfile.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/CountingBuffer.h"

namespace tarnwick {
namespace {

using bench::BenchStore;
using bench::Clock;

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Each run is timed on its own and the middle of the sorted times is returned, so one slow run
// does not move the result. An even count would give the upper of the two middle times, and runs
// must be at least 1 or the index reads an empty vector.
template <class F>
double Median(int runs, F f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(Ms(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Set by a missed target or a wrong result and never cleared, so the later measurements still run
// and main turns it into the exit code.
bool failed = false;

// With atMost the value is a cost and must not exceed the target; without it, a rate that must
// reach it. A value equal to the target passes both ways.
void Against(const char* what, double value, double target, const char* unit, bool atMost = true) {
    const bool ok = atMost ? value <= target : value >= target;
    std::printf("%-62s %9.2f %s (target %s %.0f)%s\n", what, value, unit, atMost ? "<=" : ">=", target,
                ok ? "" : "  MISSED");
    failed = failed || !ok;
}

// Reads one number from Linux's process status, where a line looks like "VmRSS:   1234 kB". The +1
// steps over the colon, atol skips the blanks and stops at the unit. Returns -1 when the field is
// absent.
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Random bytes from a fixed seed, so every run encodes the same data.
std::string Base64Lines(std::size_t bytes, unsigned seed) {
    std::mt19937_64 random(seed);
    Bytes data(bytes);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const std::string flat = Base64Encode(data);
    std::string lines;
    // Each full line takes 76 characters and a CRLF, 78 in all, and the 80 covers a shorter last
    // line. For 70,000 bytes: 93,336 characters make 1,228 full lines and one of 8, so 95,794
    // bytes fit in the 95,864 reserved.
    lines.reserve(flat.size() / 76 * 78 + 80);
    // append stops at the end of flat, so the last line may be shorter but still ends in CRLF.
    // Message depends on that: its next "--b" has to start a line.
    for (std::size_t at = 0; at < flat.size(); at += 76) lines.append(flat, at, 76).append("\r\n");
    return lines;
}

// The one-letter boundary cannot clash with the attachments, since the base64 alphabet has no
// hyphen. Each base64 text must already end with a line break.
std::string Message(const std::string& subject, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string m = "From: Personne <p@example.test>\r\nSubject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                    "Content-Type: text/plain\r\n\r\nCi-joint.\r\n";
    for (const auto& [name, base64] : files)
        m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + base64;
    return m + "--b--\r\n";
}

void Listing(int total) {
    TempDirectory dir("Tarnwick-bench-files-");
    const ConnectionDescription d = bench::ProfileConnection(dir.path());
    BenchStore store(d);
    store.Save(bench::Imap("travail@example.test"), nullptr);
    store.Save(GoogleMail::ProfileFor("perso@gmail.com"), nullptr);
    // The fixed seed makes the same rows for the same total, so timings of two runs compare the
    // same profile.
    std::mt19937_64 random(2027);
    const auto start = Clock::now();
    {
        SqliteConnection c = store.Open();
        // One transaction around all the inserts avoids a commit per row. The enclosing block ends
        // the statements, the transaction and the connection before anything is timed.
        SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
        SqliteStatement message = c.Prepare(
            "INSERT INTO messages(account,remote,stamp,sender,address,reply,mid,subject,attached,unread,star,folder,body) "
            "VALUES($a,$key,$stamp,$sender,$address,'','',$subject,1,0,0,$folder,'')");
        SqliteStatement file = c.Prepare("INSERT INTO attachment_index_v1 VALUES($id,$n,$name,$media)");
        SqliteStatement gmail = c.Prepare("INSERT INTO gmail_file_ids_v1 VALUES($id,$g)");
        const char* kinds[] = {"rapport", "photo", "contrat", "facture", "plan", "notes", "budget", "devis"};
        const int copies = std::min(5000, total / 40);
        // i counts rows, not distinct messages. A labelled message takes two, so i moves on twice:
        // 0, then 2, 3 and so on to 40, the next labelled one. With 200,000 rows that gives 5,000
        // pairs; with 40,000 it gives 1,000.
        for (int i = 0, copy = 0; i < total; ++i) {
            const bool labelled = copy < copies && i % 40 == 0;
            // Labelled messages are forced into account 1, the second one saved above; of the
            // others about one in four lands there.
            const int account = labelled || random() % 4 == 0 ? 1 : 0;
            // Stamp and sender are drawn outside the inner loop, so both rows of a labelled
            // message share them. Random stamps also keep the date order apart from the insertion
            // order.
            const std::int64_t stamp = 1'600'000'000 + static_cast<std::int64_t>(random() % 100'000'000);
            const int person = static_cast<int>(random() % 400);
            const int copiesOfThis = labelled ? 2 : 1;
            for (int k = 0; k < copiesOfThis; ++k) {
                // The key's prefix follows the copy: message 40 is stored as "1:40" in folder 0
                // and as "2:40" in folder 101, so its two rows stay distinct.
                message.Bind("$a", account)
                    .Bind("$key", std::to_string(k + 1) + ":" + std::to_string(i))
                    .Bind("$stamp", stamp)
                    .Bind("$sender", "Personne " + std::to_string(person))
                    .Bind("$address", "sender" + std::to_string(person) + "@example.test")
                    .Bind("$subject", "Objet " + std::to_string(random() % 5000))
                    .Bind("$folder", k == 0 ? 0 : 101);
                message.Run();
                message.Reset();
                // Taken before the inserts that follow, because they can change the connection's
                // last row id.
                const std::int64_t id = c.LastInsertRowId();
                // The comma keeps both the run and the reset under the if. The two rows get the
                // same $g, as copy only advances after the inner loop, and that value ties them
                // together.
                if (labelled) gmail.Bind("$id", id).Bind("$g", std::to_string(copy)).Run(), gmail.Reset();
                // Nine in ten messages are indexed, with one to three files.
                if (random() % 10 == 0) continue;
                const int files = 1 + static_cast<int>(random() % 3);
                for (int n = 0; n < files; ++n) {
                    file.Bind("$id", id)
                        .Bind("$n", n)
                        .Bind("$name", std::string(kinds[random() % 8]) + "-" + std::to_string(i) + ".pdf")
                        .Bind("$media", "application/pdf");
                    file.Run();
                    file.Reset();
                }
            }
            if (labelled) ++i, ++copy;  // the copy counts among the attached messages
        }
        t.Commit();
        // Gathers the query planner's statistics, after the commit so that they cover all the
        // rows.
        c.Execute("ANALYZE");
    }
    std::printf("\n%d attached messages, %d Gmail messages in two labels (generated in %.1f s)\n", total,
                std::min(5000, total / 40), Ms(start) / 1000);
    auto page = [&](std::string_view text) {
        const std::vector<MailFile> first = store.Files(-1, text, std::nullopt, nullptr);
        if (!first.empty()) store.Files(-1, text, first.back().Cursor, nullptr);
    };
    // An untimed call first, so that the medians do not include the first access to the new
    // profile.
    page({});
    Against("Files page and next-page probe, no text", Median(7, [&] { page({}); }), 20, "ms");
    Against("Files page and next-page probe, a file kind (1 in 8 names)", Median(7, [&] { page("facture"); }), 200, "ms");
    Against("Files page and next-page probe, one sender (1 in 400)", Median(5, [&] { page("Personne 123"); }), 200, "ms");
    // The page asks for a pass each time it is shown, also once every downloaded message is named.
    Against("IndexLocalFiles pass with nothing left to name", Median(5, [&] { store.IndexLocalFiles({}); }), 100, "ms");
    // Each page starts from the cursor of the previous page's last row, so the walk reaches 20
    // pages deep. It has no target and cannot fail the run.
    const double deep = Median(5, [&] {
        std::optional<AttachmentCursor> cursor;
        for (int i = 0; i < 20; ++i) {
            const std::vector<MailFile> rows = store.Files(-1, {}, cursor, nullptr);
            if (rows.empty()) break;
            cursor = rows.back().Cursor;
        }
    });
    std::printf("%-62s %9.2f ms\n", "20 pages in a row, no text (each)", deep / 20);
    // The pooled connections are closed while the temporary directory still exists.
    ConnectionPool::ClearAll();
}

void LocalPass() {
    TempDirectory dir("Tarnwick-bench-pass-");
    const ConnectionDescription d = bench::ProfileConnection(dir.path());
    BenchStore store(d);
    store.Save(bench::Imap("travail@example.test"), nullptr);
    // 200 KB each: two base64 files of 70,000 bytes and 75,000 bytes.
    const std::string raw =
        Message("Pièces", {{"un.bin", Base64Lines(70'000, 1)}, {"deux.bin", Base64Lines(75'000, 2)}});
    for (int i = 0; i < 20; ++i) {
        CachedMail m;
        m.Info.Key = "1:" + std::to_string(i);
        m.Info.Date = 1'700'000'000 + i;
        m.Info.Attached = true;
        m.Original = std::make_shared<const Bytes>(raw.begin(), raw.end());
        store.Put(0, m, FolderSlot::Inbox);
    }
    std::printf("\n20 downloaded messages of %.0f KB\n", static_cast<double>(raw.size()) / 1000);
    double ms = 0;
    for (int run = 0; run < 7; ++run) {
        // The previous run has named all 20 messages, so without this delete the next pass would
        // find nothing to do. It stays outside the timed part.
        store.Open().Execute("DELETE FROM attachment_index_v1");
        ms += Median(1, [&] {
            // Any other count means the pass did not do the work being timed, which fails the
            // bench whatever the time.
            if (store.IndexLocalFiles({}) != 20) failed = true;
        }) / 7;
    }
    Against("IndexLocalFiles pass of 20 (mean of 7)", ms, 100, "ms");
    ConnectionPool::ClearAll();
}

void LocalRoute() {
    TempDirectory dir("Tarnwick-bench-route-");
    const ConnectionDescription d = bench::ProfileConnection(dir.path());
    BenchStore store(d);
    store.Save(bench::Imap("travail@example.test"), nullptr);
    constexpr std::size_t kBytes = 50'000'000;
    // Declared outside the block so that it outlives the message: the block's end releases m,
    // whose bytes would otherwise weigh on the memory baseline.
    Header h;
    {
        std::string raw = Message("Gros fichier", {{"gros.bin", Base64Lines(kBytes, 3)}});
        CachedMail m;
        m.Info.Key = "1:1";
        m.Info.Date = 1'700'000'000;
        m.Info.Attached = true;
        m.Original = std::make_shared<const Bytes>(raw.begin(), raw.end());
        // Swapping with an empty string gives the buffer back, which clear() need not do. The
        // encoded message is about 68 MB.
        std::string().swap(raw);
        store.Put(0, m, FolderSlot::Inbox);
        h.Id = 1;
        h.Real = m.Info;
        h.Mailbox = store.Accounts()[0];
    }
    // The listing takes file names from the index, so this pass comes first; at(0) throws if no
    // file was named.
    store.IndexLocalFiles({});
    const MailFile file = store.Files(-1, {}, std::nullopt, &h).at(0);
    std::printf("\none stored message with a %.0f MB base64 attachment\n", kBytes / 1e6);
    const long baselineKb = StatusKb("VmRSS");
    // Writing 5 resets the kernel's peak resident size (VmHWM) to the current size. Without it the
    // peak would still include building the message. The temporary stream is flushed and closed at
    // the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
    testing::CountingBuffer sink;
    const double ms = Median(3, [&] {
        // Reset for each run, so the check below compares the bytes of the last copy and not the
        // sum of three.
        sink.written = 0;
        std::ostream out(&sink);
        store.CopyAttachment(file, out, nullptr, {});
    });
    const long growthKb = StatusKb("VmHWM") - baselineKb;
    if (sink.written != kBytes) {
        std::printf("decoded %zu bytes, not %zu\n", sink.written, kBytes);
        failed = true;
    }
    // A rate, so more is better: 50 MB in 250 ms is 200 MB/s, and the target of 150 allows about
    // 333 ms.
    Against("CopyAttachment, local route, decoded MB/s", kBytes / 1e6 / (ms / 1000), 150, "MB/s", false);
    Against("CopyAttachment, local route, peak resident growth", growthKb / 1024.0, 16, "MB");

    // The page's save of the same file: the copy with its progress reports, into a temporary file of
    // 65,536-byte writes, synced and moved into place.
    const fs::path target = dir.path() / "gros.bin";
    // Adds up over the three saves, hence the division by 3 below. At one report per 65,536 bytes,
    // 50,000,000 bytes give about 763 a save.
    int reports = 0;
    const long saveBaselineKb = StatusKb("VmRSS");
    // A second reset, so that the peak of the copies above does not count against the save.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double saveMs = Median(3, [&] {
        // Each save starts without a target file; removing one that does not exist is no error.
        fs::remove(target);
        PartialFile out(target);
        store.CopyAttachment(file, out.Stream(), nullptr, {}, [&](double) { ++reports; });
        if (!out.Commit()) failed = true;
    });
    const long saveGrowthKb = StatusKb("VmHWM") - saveBaselineKb;
    if (fs::file_size(target) != kBytes) failed = true;
    Against("Save into a .partial file moved into place, MB/s", kBytes / 1e6 / (saveMs / 1000), 60, "MB/s", false);
    Against("Save, peak resident growth", saveGrowthKb / 1024.0, 16, "MB");
    // One report per 64 KiB written: a 180 s limit without progress never ends a save that moves.
    std::printf("%-62s %9d\n", "Save, progress reports per save", reports / 3);
    ConnectionPool::ClearAll();
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    // Line buffering shows each result as soon as it is printed, also when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // atoi gives 0 for text that is no number, so such an argument, zero or a negative number
    // falls back to the default.
    const int total = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 200'000;
    tarnwick::Listing(total);
    tarnwick::LocalPass();
    tarnwick::LocalRoute();
    return tarnwick::failed ? 1 : 0;
}
