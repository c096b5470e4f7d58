#pragma once
// Loopback ports for the test peers.
#include <chrono>

namespace tarnwick::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's choice).
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port; false when the time runs out.
bool WaitForLoopbackPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// A socket listening on 127.0.0.1 at a port of the kernel's choice (written to port), for a peer of
// this process; `who` names the peer in the failure.
int ListenOnLoopback(int& port, const char* who);

}  // namespace tarnwick::testing
