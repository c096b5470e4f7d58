#pragma once
// Loopback ports for the test peers.
#include <chrono>

namespace tarnwick::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's choice).
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port; false when the time runs out.
bool WaitForLoopbackPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tarnwick::testing
