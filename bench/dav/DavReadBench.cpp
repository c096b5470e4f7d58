// Full reads by the DAV client, each against its target:
// - 5,000 events and 2,000 cards from a fake that replays recorded answers over TLS on loopback: the
//   client's CPU time for the whole read (discovery, principal, home set, listing, REPORT, parsing and
//   the entries), median of the rounds; the fake's own work is another process's;
// - the same reads from Radicale (its wall time printed beside, for scale);
// - the peak resident memory a read whose REPORT answer is 12 MB adds, measured in a child.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BenchMain.h"
#include "base/Errors.h"
#include "cloud/CloudHttp.h"
#include "dav/DavSync.h"
#include "signin/ProviderHttp.h"
#include "support/ChildPeak.h"
#include "support/HttpsFake.h"
#include "support/RadicalePeer.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

// The certificate, the account and the routes below share this name: the certificate must carry it
// for TLS, and RouteForTests sends its port 443 to whichever local server is being measured.
constexpr const char* kHost = "dav.example.test";
constexpr int kEvents = 5000;
constexpr int kCards = 2000;
// An odd count, so the element at 7 / 2 = 3 of the sorted rounds is the true middle.
constexpr int kRounds = 7;

// Counts the calling thread alone, so work done on another thread would not show. 2 s and
// 500,000,000 ns give 2,500 ms.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Includes the time spent waiting for the server. The clock has no meaningful zero, so use
// differences only.
double WallMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A value equal to the target still counts as ok. OVER is printed text and nothing more: Run
// returns 0 even when a target is missed.
void Report(const char* what, double value, double target, const char* unit) {
    std::printf("%-44s %9.1f %-2s  target <= %6.1f %-2s  %s\n", what, value, unit, target, unit,
                value <= target ? "ok" : "OVER");
}

// The remainders keep every start a valid date: days run from 1 to 28 and hours from 8 to 17, so
// event 29 starts at 20260102T170000Z. Starts recur every 140 events, and the UID is what keeps
// events distinct. The backslashed commas are iCalendar's escape for text values.
std::string Event(int i) {
    char day[32];
    std::snprintf(day, sizeof day, "202601%02dT%02d0000Z", 1 + i % 28, 8 + i % 10);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//Bench//EN\r\nBEGIN:VEVENT\r\nUID:event-" +
           std::to_string(i) + "@bench.example.test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + day + "\r\nDURATION:PT1H\r\n"
           "SUMMARY:Réunion d’équipe numéro " + std::to_string(i) +
           "\r\nLOCATION:Salle 4\\, deuxième étage\r\nDESCRIPTION:Ordre du jour : budget\\, planning et questions "
           "diverses.\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string Card(int i) {
    const std::string n = std::to_string(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-" + n + "\r\nFN:Personne " + n + "\r\nN:" + n +
           ";Personne;;;\r\nEMAIL;TYPE=INTERNET:personne" + n + "@example.test\r\nTEL;TYPE=CELL:+33 6 12 34 " +
           n + "\r\nORG:Société " + n + "\r\nEND:VCARD\r\n";
}

// XML character data needs no more than these two escaped here. Carriage returns go out as they
// are, and a conforming XML parser hands each CRLF on as a single line feed.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

// Builds one multistatus with a response per item, named from the collection path, which must end
// in a slash: item 2 of /home/cal/ is /home/cal/e2.ics with the etag "15838". The multiplier gives
// every item its own etag, and the int product holds up to index 271,181.
std::string Report(const std::string& collection, int count, bool cards) {
    std::string body = "<?xml version='1.0' encoding='utf-8'?>\n<multistatus xmlns=\"DAV:\" "
                       "xmlns:C=\"urn:ietf:params:xml:ns:caldav\" xmlns:CR=\"urn:ietf:params:xml:ns:carddav\">";
    for (int i = 0; i < count; ++i) {
        const std::string data = cards ? Card(i) : Event(i);
        const char* element = cards ? "CR:address-data" : "C:calendar-data";
        body += "<response><href>" + collection + (cards ? "c" : "e") + std::to_string(i) +
                (cards ? ".vcf" : ".ics") + "</href><propstat><prop><getetag>\"" + std::to_string(i * 7919) +
                "\"</getetag><" + element + ">" + Escaped(data) + "</" + element +
                "></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
    }
    return body + "</multistatus>";
}

// The answers of a server with one calendar and one address book at /home/.
void Replay(testing::HttpsFake& fake, int events, int cards) {
    // Each answer names the path of the next request: the well-known addresses lead to /p/, that
    // to /home/, and that to the two collections whose REPORT bodies are built here. A path
    // changed in one answer must change in the next one's key too.
    const std::string type = "text/xml; charset=utf-8";
    fake.Answer("OPTIONS", "/.well-known/caldav", 200, "", type, {{"DAV", "1, 2, 3, calendar-access"}});
    fake.Answer("OPTIONS", "/.well-known/carddav", 200, "", type, {{"DAV", "1, 2, 3, addressbook"}});
    const std::string principal =
        "<multistatus xmlns=\"DAV:\"><response><href>/</href><propstat><prop><current-user-principal><href>/p/"
        "</href></current-user-principal></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
    fake.Answer("PROPFIND", "/.well-known/caldav", 207, principal, type);
    fake.Answer("PROPFIND", "/.well-known/carddav", 207, principal, type);
    fake.Answer("PROPFIND", "/p/", 207,
                "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\" "
                "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><response><href>/p/</href><propstat><prop>"
                "<C:calendar-home-set><href>/home/</href></C:calendar-home-set><CR:addressbook-home-set><href>/home/"
                "</href></CR:addressbook-home-set></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                "</multistatus>",
                type);
    fake.Answer("PROPFIND", "/home/", 207,
                "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\" "
                "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><response><href>/home/cal/</href><propstat><prop>"
                "<resourcetype><collection/><C:calendar/></resourcetype><C:supported-calendar-component-set>"
                "<C:comp name=\"VEVENT\"/></C:supported-calendar-component-set></prop><status>HTTP/1.1 200 OK"
                "</status></propstat></response><response><href>/home/book/</href><propstat><prop><resourcetype>"
                "<collection/><CR:addressbook/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat>"
                "</response></multistatus>",
                type);
    fake.Answer("REPORT", "/home/cal/", 207, Report("/home/cal/", events, false), type);
    fake.Answer("REPORT", "/home/book/", 207, Report("/home/book/", cards, true), type);
}

// The ports here are those of the mail servers; the DAV requests reach the local servers through
// the route for port 443.
Profile Account() {
    Profile profile;
    profile.Address = "alice@example.test";
    profile.Incoming = {kHost, 993, false, "alice"};
    profile.Outgoing = {kHost, 465, false, "alice"};
    return profile;
}

// Makes a new DavSync for each read, so nothing kept in that object carries over between rounds,
// while the HTTP side comes from SharedHttp(). The name and password must match those given to the
// Radicale peer.
std::size_t ReadAll(int kind) {
    DavSync sync(Account(), kind, DavSync::SharedHttp(), AccountSecret(nullptr, nullptr, "secret", "secret"));
    return sync.Read("alice", "secret", {}).size();
}

double MedianCpu(int kind, std::size_t expected) {
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        const double start = ThreadCpuMs();
        const std::size_t read = ReadAll(kind);
        rounds.push_back(ThreadCpuMs() - start);
        // Checked after the clock has stopped, so a read that loses entries fails the bench
        // instead of passing as a fast one.
        if (read != expected) throw std::runtime_error("the read gave " + std::to_string(read) + " entries");
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// Items written straight into Radicale's storage, as it keeps them.
void SeedRadicale(const testing::RadicalePeer& radicale) {
    namespace fs = std::filesystem;
    // The folder under collection-root is the user's name, so it must be the one ReadAll signs in
    // with.
    const fs::path home = radicale.Root() / "collections" / "collection-root" / "alice";
    fs::create_directories(home / "cal");
    fs::create_directories(home / "book");
    // The tag in the props file is what makes a folder a calendar or an address book to Radicale.
    // Each temporary stream closes at the end of its statement, so the file is written out by
    // then.
    std::ofstream(home / "cal" / ".Radicale.props")
        << R"({"C:supported-calendar-component-set": "VEVENT", "tag": "VCALENDAR"})";
    std::ofstream(home / "book" / ".Radicale.props") << R"({"tag": "VADDRESSBOOK"})";
    for (int i = 0; i < kEvents; ++i) std::ofstream(home / "cal" / ("e" + std::to_string(i) + ".ics")) << Event(i);
    for (int i = 0; i < kCards; ++i) std::ofstream(home / "book" / ("c" + std::to_string(i) + ".vcf")) << Card(i);
}

int Run() {
    const testing::TestCa authority;
    // Set before the first connection and before the children start, since they inherit it.
    ProviderHttp::TrustForTests(authority.AuthorityPem());
    const auto certificate = authority.Issue("dav", {std::string("DNS:") + kHost});

    // Memory first, in a child, before this process holds any connection the child would share.
    {
        // A 13 KB gzip body that inflates to 13,000,000 bytes: refused at the cap.
        testing::HttpsFake big(certificate, R"PY(
import gzip
def handle(method, target, headers, body, root):
    if target == "/bomb/":
        return (207, "application/xml", gzip.compress(b"<" + b" " * 13000000), {"Content-Encoding": "gzip"})
    return None
)PY");
        // Grows in steps of 500 and stops at the last count whose body is under 11,900,000 bytes.
        // On leaving the loop, size belongs to the next step, the one that was too large, which is
        // why the printed figure is worked out again from events.
        int events = 0;
        std::size_t size = 0;
        while ((size = Report("/home/cal/", events + 500, false).size()) < 11'900'000) events += 500;
        Replay(big, events, 1);
        ProviderHttp::RouteForTests(kHost, 443, big.Port());
        // The count is compared inside the child because nothing but the kilobytes comes back from
        // it.
        const long added = testing::PeakKilobytesAdded([&] {
            if (ReadAll(DavSync::kCalendars) != static_cast<std::size_t>(events)) throw std::runtime_error("short read");
        });
        std::printf("12 MB reply: %d events, %.1f MB\n", events, Report("/home/cal/", events, false).size() / 1e6);
        Report("peak resident memory added by the read", added / 1024.0, 64, "MB");
        const long bomb = testing::PeakKilobytesAdded([&] {
            const DavSync sync(Account(), DavSync::kCalendars, DavSync::SharedHttp(), AccountSecret());
            // The refusal is the expected end, so the exception returns normally and the peak up
            // to that point is still measured. A request that succeeds throws instead.
            try {
                sync.Request("PROPFIND", "/bomb/", DavElement::D("propfind"), "0", std::nullopt, {});
            } catch (const HttpRequestException&) {
                return;
            }
            throw std::runtime_error("the inflated body was taken");
        });
        Report("peak added by a body inflating past the cap", bomb / 1024.0, 64, "MB");
    }

    testing::HttpsFake fake(certificate);
    Replay(fake, kEvents, kCards);
    // Replaces the route to the first fake, which was destroyed with its block.
    ProviderHttp::RouteForTests(kHost, 443, fake.Port());
    ReadAll(DavSync::kCalendars);  // connections and the fake's first reading of its answers
    Report("5,000 events from the fake, client CPU", MedianCpu(DavSync::kCalendars, kEvents), 250, "ms");
    Report("2,000 cards from the fake, client CPU", MedianCpu(DavSync::kAddressBooks, kCards), 150, "ms");

    testing::RadicalePeer radicale({{"alice", "secret"}}, certificate);
    SeedRadicale(radicale);
    ProviderHttp::RouteForTests(kHost, 443, radicale.Port());
    for (const int kind : {DavSync::kCalendars, DavSync::kAddressBooks}) {
        // Nothing has requested the seeded files before the first pass, so whatever Radicale saves
        // from that reading shows as the gap to the second.
        for (const char* pass : {"first", "second"}) {
            const double start = WallMs();
            const double cpu = ThreadCpuMs();
            const std::size_t read = ReadAll(kind);
            // Both clocks are read as the arguments are evaluated, before anything is printed. The
            // count is shown here, not checked.
            std::printf("Radicale, %s read of %zu %s: wall %.0f ms, client CPU %.0f ms\n", pass, read,
                        kind == DavSync::kCalendars ? "events" : "cards", WallMs() - start, ThreadCpuMs() - cpu);
        }
    }
    // The route and the trusted authority are static settings, not tied to the peers' lifetime, so
    // they are replaced while the peers still exist.
    ProviderHttp::RouteForTests(kHost, 443, 0);
    ProviderHttp::TrustForTests({});
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("dav_bench", tarnwick::Run); }
