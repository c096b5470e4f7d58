#pragma once
// A proxy on loopback that puts a network link between an IMAP client and a server's clear port: every
// byte is held for a fixed one-way delay in each direction (a round trip costs twice that), and an
// optional bandwidth cap spaces the deliveries. The client speaks TLS to the proxy (with a test
// certificate), the proxy speaks in clear to the server, so it reads the IMAP exchange and counts the
// commands the client sent while none of its earlier commands was still unanswered: each such command
// waited a whole round trip on the line. Connections are served one after another on a thread of its
// own, until the object goes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPort.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class DelayProxy {
public:
    struct Options {
        std::chrono::microseconds OneWay{0};
        std::size_t BytesPerSecond = 0;  // 0: no cap
    };
    struct Counts {
        std::size_t Commands = 0;  // tagged commands the client sent
        std::size_t Waited = 0;    // of those, sent with nothing outstanding
        std::size_t Connections = 0;
        std::vector<std::string> WaitedLines;  // the commands that waited, without their tags
    };

    DelayProxy(const TestCa::Issued& certificate, int serverPort, Options options);
    DelayProxy(const DelayProxy&) = delete;
    ~DelayProxy();

    int Port() const { return server_->Port(); }
    Counts Taken() const;
    // The counts so far, which start again from nothing, once every connection accepted so far has
    // ended (a client that just closed its end may still have a last command on the way).
    Counts Take();

private:
    void Relay(int client, int wake);

    int serverPort_;
    Options options_;
    void* context_ = nullptr;  // SSL_CTX
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t open_ = 0;  // connections accepted and not yet ended
    Counts counts_;
    std::optional<LoopbackServer> server_;  // last: its thread uses the members above
};

}  // namespace tarnwick::testing
