#pragma once
// A fault-injecting proxy on loopback in front of a real server's clear port: the client speaks TLS to
// the proxy (with a test certificate), the proxy speaks in clear to the server, so it sees every client
// line and can end the conversation at an exact protocol step. A client line for which `cut` answers
// true is never forwarded: both connections drop at once, without a word of TLS, as when the client's
// process is killed right before sending it. When `answer` is given, every line the server sends passes
// through it on its way to the client (a literal's lines too), so a test can spoil one line of a real
// server's answer. Everything else passes unchanged. Without `holdLines` the client's bytes go on at
// once, a line's start before its end (an HTTP body need not end a line), and `cut` only reads the lines.
// Each connection is relayed on a thread of its own, side by side as a real server serves them (a
// window keeps several open at once), until the object goes.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPort.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class FaultProxy {
public:
    FaultProxy(const TestCa::Issued& certificate, int serverPort, std::function<bool(const std::string& line)> cut,
               std::function<std::string(std::string line)> answer = {}, bool holdLines = true);
    FaultProxy(const FaultProxy&) = delete;
    ~FaultProxy();

    int Port() const { return server_->Port(); }
    // Whether a line was cut (the conversation ended there).
    bool Cut() const;

private:
    void Relay(int client, int wake);

    int serverPort_;
    bool hold_ = true;
    std::function<bool(const std::string&)> cut_;
    std::function<std::string(std::string)> answer_;
    void* context_ = nullptr;  // SSL_CTX
    int wake_[2] = {-1, -1};  // readable once the object goes: ends every relay
    mutable std::mutex mutex_;
    bool wasCut_ = false;
    std::vector<std::thread> relays_;
    std::optional<LoopbackServer> server_;  // last: its thread uses the members above
};

}  // namespace tarnwick::testing
