// The service sync against Radicale behind TLS, with the real DAV client: the stored services bound,
// a sync that writes the dav row and shows its line, a second call while one runs, no write for an
// unchanged calendar, a plain CalDAV calendar emptied on the server (believed at once, without the
// confirming read), and a server that never answers, ended by its 45 s limit.
#include <gtest/gtest.h>

#include "calendar/InboxServices.h"
#include "calendar/tests/OrganizerWindow.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "signin/ProviderHttp.h"
#include "support/SilentServer.h"

namespace tarnwick {
namespace {

using namespace organizer;
using testing::DavProfile;
using testing::DavSecrets;

class RadicaleSync : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{"alice", "secret"}});
        MakeCalendar("alice", "work", {"VEVENT"});
        for (const char* uid : {"one", "two", "three"})
            Put("alice", std::string("work/") + uid + ".ics", testing::Event(uid, std::string("Réunion ") + uid));
    }
    static void TearDownTestSuite() { StopRadicale(); }

    std::shared_ptr<bool> Start(int account) {
        auto ended = std::make_shared<bool>(false);
        window.Services().SyncService(account, kCalendars, true, false, false, [ended] { *ended = true; });
        return ended;
    }
    void Bind(const Profile& profile) {
        account = window.Add(profile, DavSecrets());
        window.MutableStore()->SetDav(account, kCalendars, true, std::nullopt);
        bool loaded = false;
        window.Services().LoadServices(account, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    }

    testing::OrganizerWindow window;
    int account = 0;
};

TEST_F(RadicaleSync, ASyncWritesTheRowAndShowsItsLine) {
    Bind(DavProfile());
    const auto first = Start(account);
    EXPECT_TRUE(*Start(account));  // the second call returns at once
    ASSERT_TRUE(WaitUntil([&] { return *first; }, 60'000));
    EXPECT_EQ(window.Services().StatusText(account, kCalendars),
              "3 élément(s) · " + window.utc.toLocalTime().toString("HH:mm"));
    EXPECT_EQ(window.Store()->GetDav(account, kCalendars).Items.size(), 3u);
    EXPECT_EQ(window.ServicesFeature().EntryWrites(), 1);

    const auto again = Start(account);
    ASSERT_TRUE(WaitUntil([&] { return *again; }, 60'000));
    EXPECT_EQ(window.ServicesFeature().EntryWrites(), 1);

    // Emptied on the server: a plain CalDAV calendar believes the empty answer at once.
    for (const char* uid : {"one", "two", "three"}) Send("alice", "DELETE", std::string("work/") + uid + ".ics", "", "text/plain");
    const auto emptied = Start(account);
    ASSERT_TRUE(WaitUntil([&] { return *emptied; }, 60'000));
    EXPECT_TRUE(window.Store()->GetDav(account, kCalendars).Items.empty());
    EXPECT_TRUE(window.State(account, kCalendars)->Items.empty());
    for (const char* uid : {"one", "two", "three"})
        Put("alice", std::string("work/") + uid + ".ics", testing::Event(uid, std::string("Réunion ") + uid));
}

TEST_F(RadicaleSync, AStalledServerEndsWithItsLimit) {
    testing::SilentServer silent;
    ProviderHttp::RouteForTests("stalled.example.test", 443, silent.Port());
    Bind(DavProfile("stalled.example.test"));
    const auto sync = Start(account);
    ASSERT_EQ(window.timers.size(), 1u);
    EXPECT_EQ(window.timers.front().first, 45'000);
    QThread::msleep(200);
    EXPECT_FALSE(*sync);
    window.Fire(45'000);
    ASSERT_TRUE(WaitUntil([&] { return *sync; }, 20'000));
    EXPECT_EQ(window.Services().StatusText(account, kCalendars), "Synchronisation impossible");
    ProviderHttp::RouteForTests("stalled.example.test", 443, 0);
}

}  // namespace
}  // namespace tarnwick
