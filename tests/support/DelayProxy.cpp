#include "support/DelayProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <set>
#include <stdexcept>
#include <utility>
#include <string>

#include "support/LoopbackPort.h"

namespace tarnwick::testing {

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    Clock::time_point due;
    std::string bytes;
};

// Splits one direction's bytes into IMAP lines, passing over literals ("{n}" at a line's end, "{n+}"
// too), and hands each line to the visitor.
class Lines {
public:
    template <class Visit>
    void Feed(const std::string& bytes, Visit&& visit) {
        for (char c : bytes) {
            if (skip_ > 0) {
                --skip_;
                continue;
            }
            line_ += c;
            if (!line_.ends_with("\r\n")) continue;
            line_.resize(line_.size() - 2);
            visit(line_);
            if (line_.ends_with('}')) {
                const std::size_t open = line_.rfind('{');
                std::string digits = open == std::string::npos ? "" : line_.substr(open + 1, line_.size() - open - 2);
                if (!digits.empty() && digits.back() == '+') digits.pop_back();
                if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
                    skip_ = std::stoull(digits);
            }
            line_.clear();
        }
    }

private:
    std::string line_;
    std::size_t skip_ = 0;
};

std::string Word(const std::string& line, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) {
        at = line.find(' ', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    return line.substr(at, line.find(' ', at) - at);
}

}  // namespace

DelayProxy::DelayProxy(const TestCa::Issued& certificate, int serverPort, Options options)
    : serverPort_(serverPort), options_(options) {
    context_ = ServerTlsContext(certificate, "delay proxy");
    server_.emplace("delay proxy", [this](int client, int wake) {
        {
            std::lock_guard lock(mutex_);
            ++counts_.Connections;
            ++open_;
        }
        Relay(client, wake);
        {
            std::lock_guard lock(mutex_);
            --open_;
        }
        ended_.notify_all();
    });
}

DelayProxy::~DelayProxy() {
    server_.reset();
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

DelayProxy::Counts DelayProxy::Taken() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

DelayProxy::Counts DelayProxy::Take() {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(30), [&] { return open_ == 0; });
    return std::exchange(counts_, Counts{});
}

void DelayProxy::Relay(int client, int wake) {
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, client);
    const int server = ConnectToLoopback(serverPort_);
    bool open = server >= 0 && SSL_accept(ssl) == 1;
    if (server >= 0) ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::deque<Held> toServer, toClient;
    Clock::time_point serverFree{}, clientFree{};  // when the capped line is free again, per direction
    auto hold = [&](std::deque<Held>& queue, Clock::time_point& free, std::string bytes) {
        Clock::time_point due = Clock::now() + options_.OneWay;
        if (options_.BytesPerSecond > 0) {
            const auto busy = std::chrono::microseconds(bytes.size() * 1'000'000 / options_.BytesPerSecond);
            free = std::max(free, Clock::now()) + busy;
            due = std::max(due, free + options_.OneWay);
        }
        if (!queue.empty()) due = std::max(due, queue.back().due);
        queue.push_back(Held{due, std::move(bytes)});
    };
    Lines commands, answers;
    std::set<std::string> outstanding;
    bool clientDone = false, serverDone = false;
    char buffer[65536];
    while (open) {
        const auto now = Clock::now();
        while (!toServer.empty() && toServer.front().due <= now) {
            const std::string& bytes = toServer.front().bytes;
            open = open && ::send(server, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
            toServer.pop_front();
        }
        while (!toClient.empty() && toClient.front().due <= now) {
            const std::string& bytes = toClient.front().bytes;
            answers.Feed(bytes, [&](const std::string& line) {
                const std::string status = Word(line, 1);
                if (status == "OK" || status == "NO" || status == "BAD") outstanding.erase(Word(line, 0));
            });
            open = open && SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
            toClient.pop_front();
        }
        if (!open) break;
        if ((clientDone || serverDone) && toServer.empty() && toClient.empty()) break;
        int timeout = -1;
        for (const auto* queue : {&toServer, &toClient})
            if (!queue->empty()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(queue->front().due - Clock::now());
                timeout = timeout < 0 ? static_cast<int>(std::max<long>(0, wait.count()))
                                      : std::min(timeout, static_cast<int>(std::max<long>(0, wait.count())));
            }
        pollfd fds[3] = {{clientDone ? -1 : client, POLLIN, 0}, {serverDone ? -1 : server, POLLIN, 0},
                         {wake, POLLIN, 0}};
        if (SSL_pending(ssl) == 0 && ::poll(fds, 3, timeout) < 0) continue;
        if (fds[2].revents != 0) break;
        if (!clientDone && (SSL_pending(ssl) > 0 || fds[0].revents != 0)) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                clientDone = true;
            } else {
                std::string bytes(buffer, static_cast<std::size_t>(n));
                commands.Feed(bytes, [&](const std::string& line) {
                    const std::string tag = Word(line, 0), command = Word(line, 1);
                    if (tag.empty() || command.empty() || tag == "*" || tag == "+") return;
                    std::lock_guard lock(mutex_);
                    ++counts_.Commands;
                    if (outstanding.empty()) {
                        ++counts_.Waited;
                        counts_.WaitedLines.push_back(line.substr(tag.size() + 1, 40));
                    }
                    outstanding.insert(tag);
                });
                hold(toServer, serverFree, std::move(bytes));
            }
        }
        if (!serverDone && fds[1].revents != 0) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0) serverDone = true;
            else hold(toClient, clientFree, std::string(buffer, static_cast<std::size_t>(n)));
        }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    if (server >= 0) ::close(server);
}

}  // namespace tarnwick::testing
