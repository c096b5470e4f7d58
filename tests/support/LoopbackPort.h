#pragma once
// Loopback ports for the test peers.
#include <chrono>
#include <functional>
#include <thread>

namespace tarnwick::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's choice).
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port; false when the time runs out.
bool WaitForLoopbackPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// A socket listening on 127.0.0.1 at a port of the kernel's choice (written to port), for a peer of
// this process; `who` names the peer in the failure.
int ListenOnLoopback(int& port, const char* who);
// A socket connected to 127.0.0.1:port; -1 when nothing accepts there.
int ConnectToLoopback(int port);

// A peer's listening socket on loopback, served on a thread of its own: each connection is handed to
// serve, one after another, with the descriptor that turns readable once the server goes (for the
// conversation's own waits), and closed when serve returns. The destructor ends the thread; an owner
// whose serve uses its members makes this its last step in constructing and its first in destroying.
class LoopbackServer {
public:
    LoopbackServer(const char* who, std::function<void(int client, int wake)> serve);
    LoopbackServer(const LoopbackServer&) = delete;
    ~LoopbackServer();

    int Port() const { return port_; }

private:
    std::function<void(int, int)> serve_;
    int listener_ = -1, port_ = 0, wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace tarnwick::testing
