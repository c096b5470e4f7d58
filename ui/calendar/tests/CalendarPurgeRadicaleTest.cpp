// Emptying a Radicale calendar behind TLS spread over two collections, with the real DAV client: two
// backup files in one folder, each restoring the same event ids with this device's key, then an empty
// server and a calendar that keeps its row. Server versions that the deletion cannot name stop the purge.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "base/Files.h"
#include "calendar/CalendarPurge.h"
#include "calendar/EventActions.h"
#include "calendar/tests/CalendarWindow.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "keys/ProfileFile.h"
#include "shell/PageNumbers.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;

// A complete calendar object with the CRLF line ends that iCalendar prescribes, since it is put on
// the server as it stands. The uid doubles as the summary.
std::string Single(const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:" + uid +
           "\r\nDTSTART:20270301T090000Z\r\nDTEND:20270301T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class CalendarPurgeRadicale : public testing::DavRadicaleSuite {
protected:
    // The server and its two collections are set up once for the whole class. The purge below
    // leaves them empty, so a further test in this class would have to put its own events there.
    static void SetUpTestSuite() {
        StartRadicale({{"purge", "secret"}});
        MakeCalendar("purge", "home", {"VEVENT"});
        MakeCalendar("purge", "work", {"VEVENT"});
        Put("purge", "home/h1.ics", Single("h1"));
        Put("purge", "home/h2.ics", Single("h2"));
        Put("purge", "work/w1.ics", Single("w1"));
    }
    static void TearDownTestSuite() { StopRadicale(); }

    std::vector<std::string> ServerUids() const {
        Profile profile = testing::DavProfile();
        profile.Incoming.Login = "purge";
        // Asks the server through a client of its own, so the answer does not depend on what the
        // window has cached.
        DavSync client(profile, DavSync::kCalendars, DavSync::SharedHttp(), testing::DavSecrets());
        std::vector<std::string> uids;
        for (const DavEntry& entry : client.Read("purge", "secret", {}))
            if (entry.Event) uids.push_back(entry.Event->Id());
        // Sorted, because the order in which the two collections and their entries are read is not
        // part of what is tested.
        std::sort(uids.begin(), uids.end());
        return uids;
    }

    testing::CalendarStandIn w;
    // Both objects work on w, and purge also on actions and running, so these must be declared in
    // this order.
    EventActions actions{w.window, w.window.ServicesFeature(), w.window.Jobs(), w.calendar};
    bool running = false;
    CalendarPurge purge{w.window, w.window.ServicesFeature(), w.window.Jobs(), w.calendar, actions, running};
};

TEST_F(CalendarPurgeRadicale, TwoCollectionsTwoBackupsThenAnEmptyServer) {
    Profile profile = testing::DavProfile();
    profile.Incoming.Login = "purge";
    profile.Address = "purge@example.test";
    const int account = w.window.Add(profile, testing::DavSecrets());
    w.window.MutableStore()->SetDav(account, kCalendars, true, std::nullopt);
    bool loaded = false;
    w.window.Services().LoadServices(account, [&] { loaded = true; });
    ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    w.window.page = pages::kCalendar;
    // Checks the starting point: without it, an empty server at the end would prove nothing about
    // the purge.
    ASSERT_EQ(ServerUids(), (std::vector<std::string>{"h1", "h2", "w1"}));

    int dialogs = 0;
    purge.runDialog = [&](PurgeDialog& dialog) {
        ++dialogs;
        // The flag is already up while the dialog waits for the user, and the check after the
        // purge expects it to be down again.
        EXPECT_TRUE(running);
        dialog.findChild<QLineEdit*>("PurgePhrase")->setText("VIDER");
        return true;
    };
    bool done = false;
    purge.PurgeCalendar(account, [&] { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done; }, 90'000));
    EXPECT_FALSE(running);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(ServerUids(), std::vector<std::string>{});

    const auto root = w.window.ProfileDirectory() / "Sauvegardes";
    std::vector<std::filesystem::path> folders(std::filesystem::directory_iterator(root), {});
    // Two collections still make one purge and so one folder; the files inside are numbered from
    // 1.
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::string> restored;
    // Which file holds which collection is left open. The ids of both are gathered and compared as
    // one sorted list, so an event missing from the backups or saved twice would show.
    for (const char* name : {"Calendrier-1.ics.twk", "Calendrier-2.ics.twk"}) {
        const std::string text = ReadAllText(folders[0] / name);
        // On disk the backup must be in protected form, not plain calendar text. It is then opened
        // under the same "calendar" name and imported again, which proves that it can be restored.
        ASSERT_TRUE(ProfileFile::Protected(text)) << name;
        for (const CalendarFile& f : CalendarFile::Import(ProfileFile::OpenProtected("calendar", text)).files)
            restored.push_back(f.Id());
    }
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(restored, (std::vector<std::string>{"h1", "h2", "w1"}));
    // The numbering ends with the number of collections.
    EXPECT_FALSE(std::filesystem::exists(folders[0] / "Calendrier-3.ics.twk"));
}

TEST(CalendarPurgeVersions, OnlyStrongTagsOfKnownResources) {
    // With event set to false the entry carries no calendar file at all, and so neither an address
    // nor a tag.
    const auto entry = [](std::optional<std::string> url, std::optional<std::string> tag, bool event = true) {
        DavEntry e;
        if (event) e.Event = CalendarFile(Single("x"), std::move(url), std::move(tag));
        return e;
    };
    const std::string url = "https://dav.example.test/cal/a/home/x.ics";
    EXPECT_TRUE(CalendarPurge::KnownVersions({entry(url, "\"3\""), entry(url, "\"abc\"")}));
    // An empty list passes, as it holds no entry whose version is unknown.
    EXPECT_TRUE(CalendarPurge::KnownVersions({}));
    // In turn: a weak tag, the wildcard, no tag, a tag without its opening quote, no address, and
    // no event. Each is set behind a good entry, so one bad entry has to be enough for a refusal.
    for (const auto& bad : {entry(url, "W/\"3\""), entry(url, "*"), entry(url, std::nullopt), entry(url, "3\""),
                            entry(std::nullopt, "\"3\""), entry(url, "\"3\"", false)})
        EXPECT_FALSE(CalendarPurge::KnownVersions({entry(url, "\"1\""), bad}));
}

}  // namespace
}  // namespace tarnwick
