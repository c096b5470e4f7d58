// Every kind of text the calendar model writes goes through a real CalDAV server (a private Radicale)
// and comes back with the same meaning. The server reorders properties, folds long lines and may
// re-escape values, so texts are compared by their meaning (CalendarFile::Canonical); and what the
// model reads from both texts (master entry, occurrences) must agree.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/EventChange.h"
#include "calendar/tests/CalendarTesting.h"
#include "support/RadicalePeer.h"
#include "support/RadicaleRequest.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using namespace testing;  // the calendar test helpers and the peers

using Reply = RadicaleReply;

Reply Request(const std::string& method, const std::string& url, const std::string* body = nullptr) {
    return RadicaleRequest(method, url, body);
}

// The events of a calendar text, each under its identity, and the zone ids it defines. The
// VCALENDAR's own lines (PRODID) are the server's business, and so is the text of a zone: servers
// rewrite zone definitions (other DTSTART of their rules, X-LIC-LOCATION) and add missing ones; what
// a zone means is checked through the occurrences read with the server's definitions.
CalendarFile::Meaning Read(const std::string& text) {
    try {
        return CalendarFile::Canonical(text);
    } catch (const InvalidDataException&) {
        ADD_FAILURE() << "libical read nothing from\n" << text;
        return {};
    }
}

struct Shown {
    std::string title, detail;
    std::optional<DateTime> start, end;
    bool allDay;
    friend bool operator==(const Shown&, const Shown&) = default;
};

std::vector<Shown> Occurrences(const CalendarFile& file) {
    std::vector<Shown> shown;
    for (const DavEntry& e : file.Between(At(2024, 1, 1), At(2025, 1, 1)))
        shown.push_back({e.Title, e.Detail, e.Start, e.End, e.AllDay});
    return shown;
}

class CalDavRoundTrip : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        peer_ = new RadicalePeer();
        const Reply made = Request("MKCALENDAR", peer_->CollectionUrl("alice", "tarnwick"));
        ASSERT_EQ(made.status, 201) << made.body;
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }

    // Stores one calendar object resource and reads it back.
    static std::string Stored(const std::string& name, const std::string& text) {
        const std::string url = peer_->CollectionUrl("alice", "tarnwick") + name + ".ics";
        const Reply put = Request("PUT", url, &text);
        EXPECT_TRUE(put.status == 201 || put.status == 204) << name << ": " << put.status << " " << put.body;
        const Reply get = Request("GET", url);
        EXPECT_EQ(get.status, 200) << name;
        // Several cases share a UID, which a calendar holds only once.
        const Reply gone = Request("DELETE", url);
        EXPECT_TRUE(gone.status == 200 || gone.status == 204) << name << ": " << gone.status;
        return get.body;
    }

    static void ExpectSameMeaning(const std::string& name, const std::string& written,
                                  const std::string& back) {
        EXPECT_TRUE(ParsesCleanly(written)) << name;
        EXPECT_TRUE(ParsesCleanly(back)) << name;
        const CalendarFile::Meaning before = Read(written);
        const CalendarFile::Meaning after = Read(back);
        EXPECT_EQ(after.Events.size(), before.Events.size()) << name << "\n" << back;
        for (const auto& [key, text] : before.Events) {
            EXPECT_EQ(before.Events.count(key), 1u) << name << ": two components " << key;
            auto it = after.Events.find(key);
            if (it == after.Events.end())
                ADD_FAILURE() << name << ": lost " << key << "\n" << back;
            else
                EXPECT_EQ(it->second, text) << name << ": " << key;
        }
        for (const auto& zone : before.Zones)
            EXPECT_TRUE(after.Zones.count(zone)) << name << ": lost zone " << zone;
        // What the model reads from both texts: per UID the same occurrences in local time.
        const auto mine = CalendarFile::Import(written).files;
        const auto theirs = CalendarFile::Import(back).files;
        ASSERT_EQ(theirs.size(), mine.size()) << name;
        for (const CalendarFile& file : mine) {
            auto it = std::find_if(theirs.begin(), theirs.end(),
                                   [&](const CalendarFile& other) { return other.Id() == file.Id(); });
            ASSERT_NE(it, theirs.end()) << name << ": " << file.Id();
            EXPECT_EQ(it->Repeats(), file.Repeats()) << name << ": " << file.Id();
            EXPECT_EQ(Occurrences(*it), Occurrences(file)) << name << ": " << file.Id();
        }
    }

    static inline RadicalePeer* peer_ = nullptr;
};

TEST_F(CalDavRoundTrip, EveryWrittenResourceComesBackWithItsMeaning) {
    LocalZone zone("Europe/Paris");
    std::vector<std::pair<std::string, CalendarFile>> written;
    // New events, single and repeating, and edits that keep what they do not understand.
    written.emplace_back("new",
                         CalendarFile::Write(std::nullopt, "Dîner, vins; fromages\\\nsuite", "Chez nous",
                                             At(2024, 5, 1, 19), At(2024, 5, 1, 21), false, ""));
    written.emplace_back("all-day", CalendarFile::Write(std::nullopt, "Congés", "", At(2024, 8, 1),
                                                        At(2024, 8, 15), true, "FREQ=YEARLY"));
    const CalendarFile zoned(Fixture("thunderbird-zoned.ics"));
    const DavEntry zonedMaster = zoned.Master();
    written.emplace_back("title-edit", CalendarFile::Write(zoned, "Nouveau titre", "Salle 4",
                                                           *zonedMaster.Start, *zonedMaster.End, false, ""));
    written.emplace_back("moved",
                         CalendarFile::Write(zoned, zonedMaster.Title, "", zonedMaster.Start->AddMinutes(60),
                                             zonedMaster.End->AddMinutes(90), false, "FREQ=DAILY;COUNT=3"));
    // One occurrence changed, and a series cut in two both ways.
    const CalendarFile weekly(Fixture("weekly-zoned.ics"));
    const auto occurrences = weekly.Between(At(2024, 1, 1), At(2025, 1, 1)).ToVector();
    const CalendarFile changed = CalendarFile::ChangeOccurrence(
        weekly, *occurrences[2].Start, "Cours déplacé", "Amphi C", occurrences[2].Start->AddMinutes(90),
        occurrences[2].End->AddMinutes(90), false);
    written.emplace_back("override", changed);
    const EventChange following = CalendarFile::Split(changed, *occurrences[4].Start, EventScope::Following);
    written.emplace_back("remaining", *following.Remaining);
    written.emplace_back("transfer", following.Transfer);
    const EventChange one = CalendarFile::Split(changed, *occurrences[5].Start, EventScope::Occurrence);
    written.emplace_back("one-remaining", *one.Remaining);
    written.emplace_back("one-transfer", one.Transfer);
    // Imported files: a series with its override, and an override made standalone.
    const auto imported = CalendarFile::Import(Fixture("google-export.ics")).files;
    written.emplace_back("imported", imported.at(0));
    written.emplace_back("orphan", imported.at(1));
    // Provider events.
    const json series = json::parse(Fixture("google-series.json"));
    written.emplace_back(
        "google", CalendarFile::FromGoogle(series["event"], series["instances"].get<std::vector<json>>(),
                                           std::nullopt));
    written.emplace_back(
        "graph",
        *CalendarFile::GraphOccurrence(json::parse(Fixture("graph-event.json")), "graph-key-1", true).Event);
    // Busy-time copies, and a copy freed again.
    const CalendarFile::BusySlot slot{DateTime::Of(2024, 6, 3, 8, 0, 0, DateKind::Utc),
                                      DateTime::Of(2024, 6, 3, 9, 30, 0, DateKind::Utc), "Revue, budget; T2",
                                      "Salle 1"};
    written.emplace_back("as-event", slot.AsEvent("Occupé"));
    const CalendarFile mirror = slot.Mirror("Occupé", peer_->CollectionUrl("alice", "tarnwick"));
    written.emplace_back("mirror", mirror);
    written.emplace_back("freed", CalendarFile::FreeMirror(mirror, "Libéré"));

    for (const auto& [name, file] : written) {
        SCOPED_TRACE(name);
        const std::string back = Stored(name, file.Raw());
        ExpectSameMeaning(name, file.Raw(), back);
        EXPECT_EQ(CalendarFile(back).Master().Title, file.Master().Title);
    }
}

TEST_F(CalDavRoundTrip, ExportAndAvailabilityTextsComeBackAsCollections) {
    LocalZone zone("Europe/Paris");
    const auto imported = CalendarFile::Import(Fixture("google-export.ics")).files;
    std::vector<CalendarFile> files = imported;
    files.emplace_back(Fixture("thunderbird-zoned.ics"));
    files.emplace_back(Fixture("outlook-weekly.ics"));
    const std::string exported = CalendarFile::Export(files);
    const auto [availability, count] =
        CalendarFile::Availability(files, At(2024, 3, 1), At(2024, 5, 1), "Occupé", {});
    ASSERT_GT(count, 3);
    for (const auto& [name, text] :
         {std::pair{std::string("export"), exported}, {"availability", availability}}) {
        SCOPED_TRACE(name);
        // A PUT on a new collection URL stores the whole calendar, one resource per UID.
        const std::string url = peer_->CollectionUrl("alice", name);
        const Reply put = Request("PUT", url, &text);
        ASSERT_TRUE(put.status == 201 || put.status == 204) << put.status << " " << put.body;
        const Reply get = Request("GET", url);
        ASSERT_EQ(get.status, 200);
        ExpectSameMeaning(name, text, get.body);
    }
}

}  // namespace
}  // namespace tarnwick
