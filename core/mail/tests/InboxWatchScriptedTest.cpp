// Inbox watching against scripted IMAP servers, for what Dovecot cannot be made to do: a server without
// IDLE, one that ends every IDLE at once, and one that never answers DONE.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "mail/InboxWatch.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "support/ScriptedServer.h"

namespace tarnwick {
namespace {

using testing::MailPeers;
using testing::ScriptedServer;

ScriptedServer::Script Imap(const std::string& capabilities, const std::string& idle) {
    const std::string announce = "[CAPABILITY IMAP4rev1 " + capabilities + "]";
    return {.Greeting = "* OK " + announce + " ready\r\n",
            .Rules = {{"CAPABILITY", "* CAPABILITY IMAP4rev1 " + capabilities + "\r\n{tag} OK done\r\n"},
                      {"LOGIN", "{tag} OK " + announce + " signed in\r\n"},
                      {"EXAMINE", "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n{tag} OK [READ-ONLY] opened\r\n"},
                      {"IDLE", idle},
                      {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
            .Tagged = true,
            .Unknown = "{tag} BAD what\r\n",
            .Tls = MailPeers::Get().Certificate};
}

struct Told {
    std::mutex lock;
    std::vector<bool> listening;
    int signals = 0;
    std::function<void(bool)> Listening() {
        return [this](bool on) {
            const std::lock_guard held(lock);
            listening.push_back(on);
        };
    }
    std::function<void()> Signal() {
        return [this] {
            const std::lock_guard held(lock);
            ++signals;
        };
    }
};

MailTransport On(const ScriptedServer& server) {
    return MailTransport(testing::PeerProfile(server.Port(), false), testing::PeerPasswords());
}

TEST(InboxWatchScripted, AServerWithoutIdleIsLeftAfterItsLogout) {
    ScriptedServer server(Imap("", "{tag} BAD no\r\n"));
    const MailTransport transport = On(server);
    Told told;
    transport.WatchInbox(told.Listening(), told.Signal(), {});
    EXPECT_EQ(told.listening, std::vector<bool>{false});
    EXPECT_EQ(told.signals, 0);
    // The client closes right after writing LOGOUT, so the server may still be reading it.
    const auto sawLogout = [&server] {
        const auto lines = server.Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("LOGOUT") != std::string::npos; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sawLogout() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(sawLogout());
}

TEST(InboxWatchScripted, AnIdleThatEndsAtOnceIsRetriedWithGrowingPauses) {
    ScriptedServer server(Imap("IDLE", "+ idling\r\n{tag} OK finished\r\n"));
    const MailTransport transport = On(server);
    InboxWatch::Timing timing = InboxWatch::SystemTiming();
    std::vector<int> pauses;
    std::stop_source stop;
    timing.Pause = [&](std::chrono::seconds wait, std::stop_token) {
        pauses.push_back(static_cast<int>(wait.count()));
        if (pauses.size() == 4) stop.request_stop();
        return !stop.stop_requested();
    };
    timing.Jitter = [] { return 2; };
    Told told;
    InboxWatch(transport, timing).Run(told.Listening(), told.Signal(), stop.get_token());
    EXPECT_EQ(pauses, (std::vector<int>{7, 12, 22, 42})) << "5, 10, 20, 40 and the jitter";
    EXPECT_EQ(told.listening, (std::vector<bool>{true, false, true, false, true, false, true, false}));
    EXPECT_EQ(told.signals, 4) << "one right after each connection";
}

TEST(InboxWatchScripted, AServerThatNeverAnswersDoneIsAbandonedAfterTheGrace) {
    ScriptedServer server(Imap("IDLE", "+ idling\r\n{stall}"));
    const MailTransport transport = On(server);
    InboxWatch::Timing timing = InboxWatch::SystemTiming();
    timing.Grace = std::chrono::milliseconds(200);
    Told told;
    std::stop_source stop;
    std::thread watcher([&] { InboxWatch(transport, timing).Run(told.Listening(), told.Signal(), stop.get_token()); });
    for (int tries = 0; tries < 500; ++tries) {
        {
            const std::lock_guard held(told.lock);
            if (!told.listening.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.request_stop();
    watcher.join();  // ends: the connection is abandoned once the grace is over
    EXPECT_EQ(told.listening, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tarnwick
