#include "support/DnsPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tarnwick::testing {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void Put16(std::string& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

std::string Labels(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    while (name != "." && start < name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        out += static_cast<char>(end - start);
        out += name.substr(start, end - start);
        start = end + 1;
    }
    return out + '\0';
}

}  // namespace

DnsPeer::DnsPeer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("dns peer: no socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

DnsPeer::~DnsPeer() {
    [[maybe_unused]] auto written = ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(socket_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void DnsPeer::Set(const std::string& name, std::vector<Srv> records) {
    std::lock_guard lock(mutex_);
    records_[Lower(name)] = std::move(records);
}

void DnsPeer::Address(const std::string& name) {
    std::lock_guard lock(mutex_);
    addresses_[Lower(name)] = true;
}

std::vector<std::string> DnsPeer::Queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

void DnsPeer::Serve() {
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        char buffer[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const auto got =
            ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 12) continue;
        const std::string reply = Answer(std::string(buffer, static_cast<std::size_t>(got)));
        if (!reply.empty())
            ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

std::string DnsPeer::Answer(const std::string& query) {
    // The question: labels from byte 12 up to the root label, then type and class.
    std::string name;
    std::size_t at = 12;
    while (at < query.size() && query[at] != '\0') {
        const auto size = static_cast<unsigned char>(query[at]);
        if (size > 63 || at + 1 + size > query.size()) return {};
        if (!name.empty()) name += '.';
        name += query.substr(at + 1, size);
        at += 1 + size;
    }
    if (at + 5 > query.size()) return {};
    const std::string question = query.substr(12, at + 5 - 12);

    std::lock_guard lock(mutex_);
    queries_.push_back(name);
    const auto found = records_.find(Lower(name));
    const bool address = addresses_.contains(Lower(name));
    std::string reply = query.substr(0, 2);                   // the query's id
    Put16(reply, found == records_.end() ? 0x8183 : 0x8180);  // an answer, recursion available; else NXDOMAIN
    Put16(reply, 1);
    const std::size_t count = (found == records_.end() ? 0 : found->second.size()) + (address ? 1 : 0);
    Put16(reply, static_cast<unsigned>(count));
    Put16(reply, 0);
    Put16(reply, 0);
    reply += question;
    if (address) {
        Put16(reply, 0xC00C);  // the question's name
        Put16(reply, 1);       // A
        Put16(reply, 1);       // IN
        Put16(reply, 0);
        Put16(reply, 60);
        Put16(reply, 4);
        reply += std::string("\x7f\x00\x00\x01", 4);
    }
    if (found != records_.end()) {
        for (const Srv& r : found->second) {
            const std::string target = Labels(r.Target);
            Put16(reply, 0xC00C);
            Put16(reply, 33);  // SRV
            Put16(reply, 1);
            Put16(reply, 0);
            Put16(reply, 60);
            Put16(reply, static_cast<unsigned>(6 + target.size()));
            Put16(reply, r.Priority);
            Put16(reply, r.Weight);
            Put16(reply, r.Port);
            reply += target;
        }
    }
    return reply;
}

}  // namespace tarnwick::testing
