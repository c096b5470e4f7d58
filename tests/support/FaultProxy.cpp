#include "support/FaultProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <csignal>
#include <stdexcept>

#include "support/LoopbackPort.h"

namespace tarnwick::testing {

FaultProxy::FaultProxy(const TestCa::Issued& certificate, int serverPort,
                       std::function<bool(const std::string& line)> cut,
                       std::function<std::string(std::string line)> answer, bool holdLines)
    : serverPort_(serverPort), hold_(holdLines), cut_(std::move(cut)), answer_(std::move(answer)) {
    context_ = ServerTlsContext(certificate, "fault proxy");
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fault proxy: no pipe");
    server_.emplace("fault proxy", [this](int client, int) {
        // The listener closes its descriptor when this returns: the relay keeps a copy of its own.
        const int own = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return;
        std::lock_guard lock(mutex_);
        relays_.emplace_back([this, own] {
            Relay(own, wake_[0]);
            ::close(own);
        });
    });
}

FaultProxy::~FaultProxy() {
    server_.reset();
    [[maybe_unused]] auto written = ::write(wake_[1], "x", 1);
    for (std::thread& relay : relays_) relay.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

bool FaultProxy::Cut() const {
    std::lock_guard lock(mutex_);
    return wasCut_;
}

void FaultProxy::Relay(int client, int wake) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, client);
    const int server = ConnectToLoopback(serverPort_);
    bool open = server >= 0 && SSL_accept(ssl) == 1;
    bool cut = false;
    std::string lines;  // client bytes not yet forwarded: up to a line end
    std::size_t forwarded = 0;  // bytes at the front of `lines` already forwarded (when not holding)
    std::string answers;  // server bytes not yet forwarded (only when they are rewritten): up to a line end
    char buffer[16384];
    while (open) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake, POLLIN, 0}};
        if (SSL_pending(ssl) == 0 && ::poll(fds, 3, -1) <= 0) continue;
        if (fds[2].revents != 0) break;
        if (SSL_pending(ssl) > 0 || fds[0].revents != 0) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            lines.append(buffer, static_cast<std::size_t>(n));
            for (auto end = lines.find("\r\n"); end != std::string::npos; end = lines.find("\r\n")) {
                const std::string line = lines.substr(0, end);
                if (cut_(line)) {
                    cut = true;
                    break;
                }
                if (end + 2 > forwarded) {
                    const std::size_t size = end + 2 - forwarded;
                    open = ::send(server, lines.data() + forwarded, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
                }
                forwarded = forwarded > end + 2 ? forwarded - (end + 2) : 0;
                lines.erase(0, end + 2);
            }
            if (cut) break;
            if (!hold_ && lines.size() > forwarded) {
                const std::size_t size = lines.size() - forwarded;
                open = open && ::send(server, lines.data() + forwarded, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
                forwarded = lines.size();
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !answer_) {
                open = n > 0 && SSL_write(ssl, buffer, static_cast<int>(n)) == n;
            } else {
                answers.append(buffer, static_cast<std::size_t>(n));
                std::string out;
                for (auto end = answers.find("\r\n"); end != std::string::npos; end = answers.find("\r\n")) {
                    out += answer_(answers.substr(0, end)) + "\r\n";
                    answers.erase(0, end + 2);
                }
                open = out.empty() || SSL_write(ssl, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
            }
        }
    }
    if (cut) {
        std::lock_guard lock(mutex_);
        wasCut_ = true;
    } else {
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    if (server >= 0) ::close(server);
}

}  // namespace tarnwick::testing
