#pragma once
// What the discovery tests share: the sample files and a bare loopback socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwick::testing {

// A sample file of core/discovery/tests/samples, whole.
inline std::string Sample(const std::string& name) {
    const auto path =
        std::filesystem::path(std::getenv("TARNWICK_SOURCE_DIR")) / "core/discovery/tests/samples" / name;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A socket of that type bound to 127.0.0.1 at a port the kernel chose, which answers nothing by itself.
struct LoopbackSocket {
    int fd = -1;
    int port = 0;
    explicit LoopbackSocket(int type) {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    ~LoopbackSocket() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace tarnwick::testing
