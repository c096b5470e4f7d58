// Reads of a Google account's contacts and calendar from the fake Google over TLS on loopback, each
// against its target: the requests a read sends (the token grants left out) and the client's CPU time
// for it (the whole process; the fake is another one), median of the rounds:
// - an unchanged 2,000-card book read from its checkpoint: 1 request, <= 20 ms;
// - the same book with 10 changed cards: 2 requests;
// - an unchanged 5,000-event calendar read from its checkpoint: 1 request, its entries not rebuilt;
// - its full read in 10 pages of 500: <= 400 ms.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "accounts/GoogleMail.h"
#include "base/Errors.h"
#include "dav/DavSync.h"
#include "support/RoutedGoogleFake.h"

namespace tarnwick {
namespace {

using nlohmann::json;
// Each measured read must return exactly this many entries or Run throws. The report labels and
// targets below spell the sizes out, so they have to change along with these constants.
constexpr int kCards = 2000;
constexpr int kEvents = 5000;
// Odd, so that Median has a true middle value.
constexpr int kRounds = 5;
constexpr const char* kAccess = "ya29.bench-token";

// CPU time used by all threads of this process; waiting on a socket adds nothing. Only the
// difference between two calls is used: 2 s and 500,000,000 ns read as 2500.0.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The ceiling is inclusive, so a value equal to its target passes, and a target of 0 accepts only
// 0 or less.
bool Report(const char* what, double value, double target, const char* unit) {
    const bool ok = value <= target;
    std::printf("%-52s %9.1f %-8s target <= %6.1f %-8s %s\n", what, value, unit, target, unit, ok ? "ok" : "OVER");
    return ok;
}

std::string Card(int i) {
    const std::string n = std::to_string(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-" + n + "\r\nFN:Personne " + n + "\r\nN:" + n +
           ";Personne;;;\r\nEMAIL;TYPE=INTERNET:personne" + n + "@example.test\r\nTEL;TYPE=CELL:+33 6 12 34 " + n +
           "\r\nORG:Société " + n + "\r\nEND:VCARD\r\n";
}

// Built from the index alone, so each run serves the same calendar. The largest etag number, 4999
// * 7919 = 39,587,081, still fits an int.
json Event(int i) {
    char day[40];
    // The remainders keep each stamp valid: days run from 1 to 28 and hours from 8 to 17. Event 30
    // falls on day 1 + 2 = 3 at hour 8 + 0, giving 2026-01-03T08:00:00+01:00.
    std::snprintf(day, sizeof day, "2026-01-%02dT%02d:00:00+01:00", 1 + i % 28, 8 + i % 10);
    return {{"id", "event" + std::to_string(i)},
            {"etag", "\"" + std::to_string(i * 7919) + "\""},
            {"status", "confirmed"},
            {"summary", "Réunion d’équipe numéro " + std::to_string(i)},
            {"location", "Salle 4, deuxième étage"},
            {"start", {{"dateTime", day}, {"timeZone", "Europe/Paris"}}},
            {"end", {{"dateTime", day}, {"timeZone", "Europe/Paris"}}}};
}

// The access token is put in directly, stamped as issued now with an hour to live, and it is the
// same one the fake is configured to accept.
std::shared_ptr<GoogleSession> Session() {
    GoogleToken token;
    token.AccessToken = kAccess;
    token.ExpiresInSeconds = 3600;
    token.IssuedUtc = std::time(nullptr);
    return std::make_shared<GoogleSession>("client", "refresh", token, std::string("scope"));
}

// Counts what the fake has logged since the last ClearRequests; each comparison adds 0 or 1.
int ApiRequests(testing::GoogleFake& fake) {
    int count = 0;
    for (const auto& request : fake.Http().Requests()) count += request.Target != "/token";
    return count;
}

// Takes a copy, so sorting leaves the caller's rounds in order. Five values give index 2, the
// third smallest; an even count gives the upper of the two middle ones. The list must not be
// empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int Run() {
    testing::RoutedGoogleFake fake;
    const auto session = Session();
    const AccountSecret secrets(session, nullptr, {}, {});
    const Profile profile = GoogleMail::ProfileFor("ada@gmail.com");
    bool ok = true;

    json cards = json::object();
    for (int i = 0; i < kCards; ++i)
        cards["c" + std::to_string(i) + ".vcf"] = {{"etag", "\"" + std::to_string(i) + "\""}, {"vcard", Card(i)}};
    json changed = json::array();
    // Names 0, 97, 194 up to 873, spread over the book; they must stay below kCards to name cards
    // that exist.
    for (int i = 0; i < 10; ++i) changed.push_back({{"name", "c" + std::to_string(i * 97) + ".vcf"}});
    // The book stands at token t1. The change lists are keyed by the token a client comes back
    // with: nothing since t1, ten cards since t0.
    fake.Configure({{"access_tokens", {kAccess}},
                    {"carddav", {{"cards", cards}, {"token", "t1"}, {"changes", {{"t1", json::array()}, {"t0", changed}}}}}});
    // This read has no checkpoint, so it fetches the whole book. It is not measured; it supplies
    // the checkpoint that the reads below start from.
    DavSync first(profile, DavSync::kAddressBooks, DavSync::SharedHttp(), secrets);
    first.Read("ada@gmail.com", "", {});
    auto checkpoint = first.SyncCheckpoint();
    std::vector<double> unchanged;
    int requests = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A new object each round, so the checkpoint is the only sync state carried over from the
        // first read.
        DavSync sync(profile, DavSync::kAddressBooks, DavSync::SharedHttp(), secrets);
        sync.SetSyncCheckpoint(checkpoint);
        fake.Http().ClearRequests();
        const double start = CpuMs();
        // A read from a checkpoint still returns the whole book, not just what changed, hence the
        // full count even when nothing did.
        if (sync.Read("ada@gmail.com", "", {}).size() != static_cast<std::size_t>(kCards)) throw InvalidDataException();
        unchanged.push_back(CpuMs() - start);
        requests = ApiRequests(fake);
    }
    // The &= evaluates its right side even after a miss, so one target missed does not hide the
    // later figures.
    ok &= Report("unchanged 2,000-card book: requests", requests, 1, "requests");
    ok &= Report("unchanged 2,000-card book: client CPU", Median(unchanged), 20, "ms");
    auto older = checkpoint;
    // Only the token is set back; the entries stay those of the full read. The fake then lists the
    // ten changed cards, and a ceiling of two requests rules out one request per card.
    older->Token = "t0";
    DavSync sync(profile, DavSync::kAddressBooks, DavSync::SharedHttp(), secrets);
    sync.SetSyncCheckpoint(older);
    fake.Http().ClearRequests();
    sync.Read("ada@gmail.com", "", {});
    ok &= Report("10 changed cards: requests", ApiRequests(fake), 2, "requests");

    json events = json::array();
    for (int i = 0; i < kEvents; ++i) events.push_back(Event(i));
    fake.Configure({{"access_tokens", {kAccess}},
                    {"calendar", {{"events", events}, {"token", "s1"}, {"changes", {{"s1", json::array()}}}}}});
    std::vector<double> full;
    std::optional<DavSync::Checkpoint> calendar;
    // No checkpoint is set here, so each round is a full read. The checkpoint of the last round is
    // kept for the unchanged read after the loop.
    for (int round = 0; round < kRounds; ++round) {
        DavSync read(profile, DavSync::kCalendars, DavSync::SharedHttp(), secrets);
        fake.Http().ClearRequests();
        const double start = CpuMs();
        if (read.Read("ada@gmail.com", "", {}).size() != static_cast<std::size_t>(kEvents)) throw InvalidDataException();
        full.push_back(CpuMs() - start);
        requests = ApiRequests(fake);
        calendar = read.SyncCheckpoint();
    }
    ok &= Report("5,000-event calendar, full read: requests (pages)", requests, 10, "requests");
    ok &= Report("5,000-event calendar, full read: client CPU", Median(full), 400, "ms");
    DavSync again(profile, DavSync::kCalendars, DavSync::SharedHttp(), secrets);
    again.SetSyncCheckpoint(calendar);
    fake.Http().ClearRequests();
    const auto entries = again.Read("ada@gmail.com", "", {});
    ok &= Report("unchanged 5,000-event calendar: requests", ApiRequests(fake), 1, "requests");
    // Not rebuilt: the entries are the checkpoint's own, their texts shared rather than made again.
    const bool shared = entries.size() == calendar->Entries.size() &&
                        &entries.front().Event->Raw() == &calendar->Entries.front().Event->Raw();
    // Turns a yes or no into a figure for Report: 0 when the first entry's text sits at the same
    // address in both lists and the sizes agree, otherwise 1, which is over the target of 0.
    ok &= Report("unchanged 5,000-event calendar: entries rebuilt", shared ? 0 : 1, 0, "");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

// A read that returns the wrong number of entries ends here with a message on stderr; a missed
// target gives the same exit status 1, but shows as OVER in the table.
int main() {
    try {
        return tarnwick::Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "google_bench: %s\n", e.what());
        return 1;
    }
}
