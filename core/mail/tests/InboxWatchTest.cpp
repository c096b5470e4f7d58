// Inbox watching against Dovecot's IDLE: the signal on a new message, DONE on cancellation, the back-off
// with a fake clock and fake pauses (a refused connection, and IDLE periods the clock makes short), and
// the accounts that are never watched.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/DeadlineThread.h"
#include "mail/ImapClient.h"
#include "mail/InboxWatch.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "support/DovecotPeer.h"
#include "support/LoopbackPort.h"

namespace tarnwick {
namespace {

using testing::MailPeers;

struct Server {
    testing::DovecotPeer dovecot{MailPeers::Get().Certificate,
                                 {{"wendy@example.test", "secret"}, {"walt@example.test", "secret"}}};
    static Server& Get() {
        static Server server;
        return server;
    }
    void Deliver(const std::string& user, const std::string& subject) const {
        dovecot.Deliver(user, "INBOX",
                        "From: Dana <dana@example.test>\r\nTo: " + user + "\r\nSubject: " + subject + "\r\n\r\nHello.\r\n");
    }
};

// What the watcher told, for the test thread to wait on.
struct Events {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> listening;
    int signals = 0;

    std::function<void(bool)> Listening() {
        return [this](bool on) {
            const std::lock_guard held(lock);
            listening.push_back(on);
            changed.notify_all();
        };
    }
    std::function<void()> Signal() {
        return [this] {
            const std::lock_guard held(lock);
            ++signals;
            changed.notify_all();
        };
    }
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock held(lock);
        return changed.wait_for(held, std::chrono::seconds(60), done);
    }
};

TEST(ImapIdle, SignalsANewMessageAndEndsWithDoneWhenAsked) {
    const auto& server = Server::Get();
    const MailTransport transport(testing::UserProfile(server.dovecot, "wendy@example.test"), testing::PeerPasswords());
    ImapClient client;
    transport.Inbox(client, {});
    std::stop_source done;
    std::atomic<int> changes = 0;
    std::atomic<ImapIdle::End> end = ImapIdle::End::ServerEnded;
    std::thread idle([&] {
        end = ImapIdle::Run(client, done.get_token(), {}, [&] { ++changes; });
    });
    // Dovecot answers the APPEND to an idling session with EXISTS.
    for (int tries = 0; tries < 600 && changes == 0; ++tries) {
        if (tries % 50 == 0) server.Deliver("wendy@example.test", "Arrival " + std::to_string(tries));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done.request_stop();
    idle.join();
    EXPECT_GT(changes, 0);
    EXPECT_EQ(end, ImapIdle::End::Done) << "the server completed the IDLE after DONE";
    EXPECT_NO_THROW(client.Command({}, "NOOP", "NOOP")) << "the session is still in step";

    EXPECT_TRUE(ImapIdle::Change("* 23 EXISTS"));
    EXPECT_TRUE(ImapIdle::Change("* 4 expunge"));
    EXPECT_TRUE(ImapIdle::Change("* 7 FETCH (FLAGS (\\Seen))"));
    EXPECT_FALSE(ImapIdle::Change("* 3 RECENT"));
    EXPECT_FALSE(ImapIdle::Change("* OK Still here"));
}

TEST(InboxWatch, ListensSignalsAndStopsOnCancellation) {
    const auto& server = Server::Get();
    const MailTransport transport(testing::UserProfile(server.dovecot, "walt@example.test"), testing::PeerPasswords());
    Events events;
    std::stop_source stop;
    std::thread watcher([&] { transport.WatchInbox(events.Listening(), events.Signal(), stop.get_token()); });
    ASSERT_TRUE(events.WaitFor([&] { return events.listening.size() == 1 && events.signals == 1; }))
        << "one signal right after listening(true)";
    EXPECT_TRUE(events.listening[0]);
    server.Deliver("walt@example.test", "While watching");
    EXPECT_TRUE(events.WaitFor([&] { return events.signals >= 2; }));
    stop.request_stop();
    watcher.join();
    EXPECT_EQ(events.listening, (std::vector<bool>{true, false}));
}

// Fake pauses and clock: each pause is recorded; the watcher is stopped at the given pause.
struct FakeTiming {
    std::vector<int> pauses;
    std::deque<std::int64_t> idleMs;  // how long each IDLE seems to last, in order
    std::int64_t now = 0;
    bool starting = true;
    std::stop_source stop;
    std::size_t stopAt = 7;

    InboxWatch::Timing Timing() {
        InboxWatch::Timing timing = InboxWatch::SystemTiming();
        timing.Pause = [this](std::chrono::seconds wait, std::stop_token) {
            pauses.push_back(static_cast<int>(wait.count()));
            if (pauses.size() == stopAt) stop.request_stop();
            return !stop.stop_requested();
        };
        timing.Jitter = [] { return 0; };
        timing.NowMs = [this] {
            // Calls come in pairs around each IDLE.
            if (!starting && !idleMs.empty()) {
                now += idleMs.front();
                idleMs.pop_front();
            }
            starting = !starting;
            return now;
        };
        timing.Done = std::chrono::milliseconds(300);
        return timing;
    }
};

TEST(InboxWatch, BacksOffFromFiveToOneHundredTwentySecondsAndStopsDuringAPause) {
    // A port nobody listens on: every attempt fails at once.
    const int closed = testing::FreeLoopbackPort();
    Profile profile = testing::UserProfile(Server::Get().dovecot, "walt@example.test");
    profile.Incoming.Port = closed;
    const MailTransport transport(profile, testing::PeerPasswords());
    FakeTiming fake;
    Events events;
    InboxWatch(transport, fake.Timing()).Run(events.Listening(), events.Signal(), fake.stop.get_token());
    EXPECT_EQ(fake.pauses, (std::vector<int>{5, 10, 20, 40, 80, 120, 120}));
    EXPECT_EQ(events.listening, std::vector<bool>(7, false)) << "one listening(false) per attempt, none after the stop";
    EXPECT_EQ(events.signals, 0);
}

TEST(InboxWatch, AShortIdleIsAFailureAndAHealthyOneResetsThePause) {
    const auto& server = Server::Get();
    const MailTransport transport(testing::UserProfile(server.dovecot, "walt@example.test"), testing::PeerPasswords());
    FakeTiming fake;
    fake.idleMs = {100, 100, 2'000, 100};
    fake.stopAt = 3;
    Events events;
    InboxWatch(transport, fake.Timing()).Run(events.Listening(), events.Signal(), fake.stop.get_token());
    EXPECT_EQ(fake.pauses, (std::vector<int>{5, 10, 5}));
    EXPECT_EQ(events.signals, 3) << "one right after each connection";
}

TEST(InboxWatch, APop3AccountIsNeverWatched) {
    const MailTransport transport(testing::UserProfile(Server::Get().dovecot, "walt@example.test", true),
                                  testing::PeerPasswords());
    Events events;
    InboxWatch(transport).Run(events.Listening(), events.Signal(), {});
    EXPECT_TRUE(events.listening.empty());
    EXPECT_EQ(events.signals, 0);
}

}  // namespace
}  // namespace tarnwick
