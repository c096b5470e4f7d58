#pragma once
// A loopback server that accepts connections (through the kernel's backlog) and never says a word: a
// client of it waits in its socket until its time-out or its stop, which is what a test of those wants.
namespace tarnwick::testing {

class SilentServer {
public:
    SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    ~SilentServer();
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tarnwick::testing
