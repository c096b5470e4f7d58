// Availability mirrors against a real Radicale behind TLS with two users, one account each: the
// origin's busy times become blocks in the destination's calendar, a run stopped before any of its
// writes is finished by the next, and blocks changed by someone else stop the mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/Files.h"
#include "calendar/tests/CalendarTesting.h"
#include "calendar/AvailabilityRule.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::DavClient;

constexpr const char* kSpace = "espace-1";
constexpr const char* kOrigin = "https://dav.example.test/olga/cal/";
constexpr const char* kLabel = "Indisponible";

// An hour of the origin's calendar on 2 February 2027 (local time), with a place.
CalendarFile Busy(const std::string& uid, int hour) {
    const std::string start = "202702" + std::string("02T") + (hour < 10 ? "0" : "") + std::to_string(hour) + "0000";
    const std::string end = "202702" + std::string("02T") + (hour + 1 < 10 ? "0" : "") + std::to_string(hour + 1) + "0000";
    return CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
                            "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end +
                            "\r\nSUMMARY:Rendez-vous " + uid + "\r\nLOCATION:Salle 2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                        std::string(kOrigin) + uid + ".ics", "\"1\"");
}

class DavMirror : public testing::DavRadicaleSuite {
  protected:
    static void SetUpTestSuite() {
        StartRadicale({{"olga", "secret"}, {"paul", "secret"}});
        MakeCalendar("paul", "cal", {"VEVENT"});
    }
    static void TearDownTestSuite() { StopRadicale(); }

    void SetUp() override {
        for (const char* user : {"olga", "paul"}) {
            Profile profile = testing::DavProfile();
            profile.Address = std::string(user) + "@example.test";
            profile.Incoming.Login = user;
            store_.Save(profile, nullptr);
        }
        store_.SetDav(0, 1, true, std::nullopt);
        store_.SetDav(1, 1, true, std::nullopt);
        rule_ = store_.StartAvailability(kSpace, 0, 1, kOrigin, Destination(), kLabel, false);
        Empty();
    }
    // The calendar and the copy list start empty.
    void Empty() {
        for (const CalendarFile& file : Listed())
            ASSERT_EQ(Send("paul", "DELETE", file.Url()->substr(Url("/paul/").size()), "", "text/plain").Status, 200);
        store_.WriteCopies(rule_, store_.ReadCopies(rule_).second, {});
    }

    static std::string Destination() { return Url("/paul/cal/"); }
    // The destination as a fresh read lists it.
    static std::vector<CalendarFile> Listed() {
        DavSync sync = DavClient(DavSync::kCalendars);
        return sync.ReadSingleCalendar("paul", "secret", {}).second;
    }
    // One run over the calendar as listed now; authorize is counted and may fail.
    int Run(const std::vector<CalendarFile>& origin, const std::function<void(int)>& onAuthorize = {},
            DateTime start = Start()) {
        DavSync sync = DavClient(DavSync::kCalendars);
        const auto [url, files] = sync.ReadSingleCalendar("paul", "secret", {});
        authorized_ = 0;
        return sync.MirrorAvailability(store_, rule_, kOrigin, origin, url, files, start, "paul", "secret",
                                       [&] {
                                           ++authorized_;
                                           if (onAuthorize) onAuthorize(authorized_);
                                       },
                                       {});
    }
    static DateTime Start() { return DateTime::Of(2027, 2, 1, 0, 0, 0, DateKind::Local); }
    std::vector<AvailabilityCopy> Copies() { return store_.ReadCopies(rule_).first; }
    // The listed blocks' busy times, in order, as "From-To".
    static std::vector<std::string> Blocks() {
        std::vector<std::string> blocks;
        for (const CalendarFile& file : Listed()) {
            EXPECT_TRUE(file.IsMirror()) << file.Raw();
            const DavEntry master = file.Master();
            blocks.push_back(master.Start->Basic() + "-" + master.End->Basic());
        }
        std::sort(blocks.begin(), blocks.end());
        return blocks;
    }
    // The copies' list matches the destination: every copy confirmed under the tag listed.
    void ExpectConfirmed(std::size_t count, std::size_t freed = 0) {
        const auto copies = Copies();
        const auto listed = Listed();
        ASSERT_EQ(copies.size(), count);
        ASSERT_EQ(listed.size(), count + freed);
        for (const AvailabilityCopy& copy : copies) {
            const auto it = std::find_if(listed.begin(), listed.end(),
                                         [&](const CalendarFile& f) { return f.Url() == copy.File.Url(); });
            ASSERT_NE(it, listed.end());
            EXPECT_EQ(copy.File.ETag(), it->ETag());
        }
    }

    TempDirectory dir_;
    AccountCache store_{dir_.path()};
    AvailabilityRule rule_;
    int authorized_ = 0;
};

const std::vector<std::string> kTwoBlocks{"20270202T090000-20270202T100000", "20270202T140000-20270202T150000"};

TEST_F(DavMirror, TwoBusyRangesGiveTwoBlocksAndARerunNothing) {
    testing::LocalZone zone("Europe/Paris");
    const std::vector<CalendarFile> origin{Busy("b", 14), Busy("a", 9)};
    EXPECT_EQ(Run(origin), 2);
    EXPECT_EQ(Blocks(), kTwoBlocks);
    ExpectConfirmed(2);
    EXPECT_LT(Copies()[0].Slot.From, Copies()[1].Slot.From);
    // Nothing changed: no store write and no request (the authorize step guards both).
    const std::int64_t revision = store_.ReadCopies(rule_).second;
    EXPECT_EQ(Run(origin), 0);
    EXPECT_EQ(authorized_, 0);
    EXPECT_EQ(store_.ReadCopies(rule_).second, revision);
    // A block whose busy time began before the window and goes on into it stays as it is.
    EXPECT_EQ(Run(origin, {}, DateTime::Of(2027, 2, 2, 9, 30, 0, DateKind::Local)), 0);
    EXPECT_EQ(authorized_, 0);
    // One that ended before the window is forgotten: neither kept nor freed.
    EXPECT_EQ(Run(origin, {}, DateTime::Of(2027, 2, 2, 12, 0, 0, DateKind::Local)), 0);
    EXPECT_EQ(Copies().size(), 1u);
    EXPECT_EQ(Blocks(), kTwoBlocks);
}

TEST_F(DavMirror, AVanishedRangeFreesItsBlock) {
    testing::LocalZone zone("Europe/Paris");
    EXPECT_EQ(Run({Busy("a", 9), Busy("b", 14)}), 2);
    const std::string freedUrl = *Copies()[1].File.Url();
    EXPECT_EQ(Run({Busy("a", 9)}), 1);
    ExpectConfirmed(1, 1);
    const auto listed = Listed();
    ASSERT_EQ(listed.size(), 2u);
    const auto freed = std::find_if(listed.begin(), listed.end(), [&](const CalendarFile& f) { return f.Url() == freedUrl; });
    ASSERT_NE(freed, listed.end());
    const std::string working = CalendarFile::Lines(freed->Raw());
    for (const char* line : {"\nTRANSP:TRANSPARENT\n", "\nSTATUS:CANCELLED\n", "\nSEQUENCE:1\n", "\nSUMMARY:Indisponible\n"})
        EXPECT_NE(working.find(line), std::string::npos) << line << "\n" << working;
    EXPECT_EQ(working.find("LOCATION"), std::string::npos);
    // A freed block is dropped, never freed twice.
    EXPECT_EQ(Run({Busy("a", 9)}), 0);
}

TEST_F(DavMirror, ARunStoppedBeforeAnyOfItsWritesIsFinishedByTheNext) {
    testing::LocalZone zone("Europe/Paris");
    const std::vector<CalendarFile> origin{Busy("a", 9), Busy("b", 14)};
    // Calls of the authorize step in a first run: the list, then each block.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        Empty();
        EXPECT_THROW(Run(origin, [&](int call) { if (call == failing) throw OperationCanceledException(); }),
                     OperationCanceledException);
        const int written = std::max(0, failing - 2);
        EXPECT_EQ(Listed().size(), static_cast<std::size_t>(written));
        EXPECT_EQ(Run(origin), 2 - written);
        EXPECT_EQ(Blocks(), kTwoBlocks);
        ExpectConfirmed(2);
        EXPECT_EQ(Run(origin), 0);
    }
    // A block written whose list write then lost to another writer: found on the server, confirmed.
    Empty();
    EXPECT_THROW(Run(origin,
                     [&](int call) {
                         if (call == 2) store_.WriteCopies(rule_, store_.ReadCopies(rule_).second, Copies());
                     }),
                 OperationCanceledException);
    EXPECT_EQ(Listed().size(), 1u);
    EXPECT_FALSE(Copies()[0].File.ETag());
    EXPECT_EQ(Run(origin), 1);
    EXPECT_EQ(Blocks(), kTwoBlocks);
    ExpectConfirmed(2);
    // Freeing stopped before its write: the next run frees it.
    EXPECT_THROW(Run({Busy("a", 9)}, [](int) { throw OperationCanceledException(); }), OperationCanceledException);
    EXPECT_EQ(Copies().size(), 2u);
    EXPECT_EQ(Run({Busy("a", 9)}), 1);
    ExpectConfirmed(1, 1);
}

TEST_F(DavMirror, BlocksChangedElsewhereStopTheMirror) {
    testing::LocalZone zone("Europe/Paris");
    const std::vector<CalendarFile> origin{Busy("a", 9), Busy("b", 14)};
    ASSERT_EQ(Run(origin), 2);
    const AvailabilityCopy first = Copies()[0];
    const std::string path = first.File.Url()->substr(Url("/paul/").size());
    // Someone rewrites a value of a confirmed block.
    std::string changed = first.File.Raw();
    changed.replace(changed.find("SUMMARY:" + std::string(kLabel)), 8 + std::string(kLabel).size(), "SUMMARY:Autre");
    Put("paul", path, changed);
    EXPECT_THROW(Run(origin), InvalidDataException);
    // Someone deletes it.
    ASSERT_EQ(Send("paul", "DELETE", path, "", "text/plain").Status, 200);
    EXPECT_THROW(Run(origin), InvalidDataException);
    EXPECT_EQ(Copies().size(), 2u);
}

TEST_F(DavMirror, AListMovedMeanwhileOrARuleChangedCancelsTheRun) {
    testing::LocalZone zone("Europe/Paris");
    const std::vector<CalendarFile> origin{Busy("a", 9)};
    // Another run writes the list between this run's read and its write.
    EXPECT_THROW(Run(origin,
                     [&](int call) {
                         if (call == 1) store_.WriteCopies(rule_, store_.ReadCopies(rule_).second, {});
                     }),
                 OperationCanceledException);
    EXPECT_TRUE(Listed().empty());
    store_.StopAvailability(rule_, true);
    EXPECT_THROW(Run(origin), OperationCanceledException);
    store_.ResumeAvailability(rule_);
    EXPECT_EQ(Run(origin), 1);
    // The calendars must be the rule's.
    DavSync sync = DavClient(DavSync::kCalendars);
    const auto [url, files] = sync.ReadSingleCalendar("paul", "secret", {});
    EXPECT_THROW(sync.MirrorAvailability(store_, rule_, Destination(), origin, url, files, Start(), "paul", "secret", {}, {}),
                 InvalidDataException);
}

}  // namespace
}  // namespace tarnwick
