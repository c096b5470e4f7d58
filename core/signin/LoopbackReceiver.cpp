#include "signin/LoopbackReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// A request head larger than this is no browser's redirect.
constexpr std::size_t kLargestHead = 16384;
// Browsers open spare connections that may stay silent; one gets this long to send its request.
constexpr auto kConnectionTime = std::chrono::seconds(10);
// Connections served at once; an older silent one is dropped for a newer one beyond this.
constexpr std::size_t kConnections = 16;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

struct Connection {
    int fd = -1;
    std::string head;
    Clock::time_point deadline;
};

void Close(Connection& connection) {
    Wipe(connection.head);
    ::close(connection.fd);
    connection.fd = -1;
}

void Answer(int fd, std::string_view status, std::string_view body) {
    std::string reply = "HTTP/1.1 ";
    reply += status;
    reply += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    reply += std::to_string(body.size());
    reply += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    reply += body;
    std::size_t sent = 0;
    // The page is small; a browser that does not read it loses it, the sign-in goes on regardless.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (sent < reply.size() && Clock::now() < deadline) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 100);
        } else {
            break;
        }
    }
    ::shutdown(fd, SHUT_WR);
}

bool SameText(std::string_view a, std::string_view b) {
    return FixedTimeEquals({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
                           {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
}

// Serves connections until the request to `path` came; throws on the stop (wake readable) or timeout.
AuthorizationResponse Serve(int listener, const std::string& path, int wake, std::string_view expectedState,
                            std::string_view page, std::optional<std::chrono::milliseconds> timeout,
                            std::vector<Connection>& connections) {
    const auto end = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        auto now = Clock::now();
        auto next = std::min(end, now + std::chrono::hours(1));
        for (const auto& connection : connections) next = std::min(next, connection.deadline);
        std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
        for (const auto& connection : connections) fds.push_back({connection.fd, POLLIN, 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait) + 1));
        if (ready < 0 && errno != EINTR)
            throw IOException(std::string(),
                              std::make_exception_ptr(std::runtime_error(std::strerror(errno))));
        if (fds[0].revents != 0) throw OperationCanceledException();
        now = Clock::now();
        if (now >= end) throw TimeoutException();
        if (fds[1].revents & POLLIN) {
            for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                if (connections.size() >= kConnections) {
                    Close(connections.front());
                    connections.erase(connections.begin());
                }
                connections.push_back({fd, {}, now + kConnectionTime});
            }
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& connection = connections[i];
            if (connection.fd < 0) continue;
            const short events =
                i + 2 < fds.size() && fds[i + 2].fd == connection.fd ? fds[i + 2].revents : 0;
            if (events != 0) {
                char buffer[4096];
                const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    connection.head.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    Close(connection);
                    continue;
                }
                Wipe(buffer, sizeof buffer);
            }
            const std::size_t headEnd = connection.head.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                if (connection.head.size() > kLargestHead || now >= connection.deadline) Close(connection);
                continue;
            }
            // Request line: method, target, version.
            const std::string_view head(connection.head);
            const std::string_view line = head.substr(0, head.find("\r\n"));
            const std::size_t firstSpace = line.find(' ');
            const std::size_t secondSpace = line.find(' ', firstSpace + 1);
            if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
                Answer(connection.fd, "400 Bad Request", "");
                Close(connection);
                continue;
            }
            const std::string_view method = line.substr(0, firstSpace);
            const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
            if (target.substr(0, target.find('?')) != path) {
                Answer(connection.fd, "404 Not Found", "");
                Close(connection);
                continue;
            }
            if (method != "GET") {
                Answer(connection.fd, "405 Method Not Allowed", "");
                Close(connection);
                continue;
            }
            AuthorizationResponse response;
            const auto state = QueryParameter(target, "state");
            response.StateMatches = state.has_value() && SameText(*state, expectedState);
            if (response.StateMatches) response.Code = QueryParameter(target, "code").value_or("");
            response.Error = QueryParameter(target, "error").value_or("");
            response.ErrorDescription = QueryParameter(target, "error_description").value_or("");
            Answer(connection.fd, "200 OK", page);
            return response;
        }
    }
}

}  // namespace

std::optional<std::string> QueryParameter(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    if (const std::size_t hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        if (FormDecode(pair.substr(0, equals)) == name)
            return equals == std::string_view::npos ? std::string() : FormDecode(pair.substr(equals + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

LoopbackReceiver::LoopbackReceiver(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0)
        throw IOException(std::string(), std::make_exception_ptr(std::runtime_error(std::strerror(errno))));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(listener_);
        throw IOException(std::string(), std::make_exception_ptr(std::runtime_error(std::strerror(error))));
    }
    port_ = ntohs(address.sin_port);
}

LoopbackReceiver::~LoopbackReceiver() {
    if (listener_ >= 0) ::close(listener_);
}

std::string LoopbackReceiver::RedirectUri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + path_;
}

AuthorizationResponse LoopbackReceiver::Wait(std::string_view expectedState, std::string_view page,
                                             std::stop_token stop,
                                             std::optional<std::chrono::milliseconds> timeout) {
    ThrowIfCancelled(stop);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw IOException();
    std::vector<Connection> connections;
    std::optional<AuthorizationResponse> response;
    std::exception_ptr failure;
    {
        // Gone before the descriptor it writes to is closed.
        std::stop_callback onStop(stop, [wake] {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
        });
        try {
            response = Serve(listener_, path_, wake, expectedState, page, timeout, connections);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (auto& connection : connections)
        if (connection.fd >= 0) Close(connection);
    ::close(wake);
    if (failure) std::rethrow_exception(failure);
    return std::move(*response);
}

}  // namespace tarnwick
