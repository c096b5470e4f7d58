// SRV lookups through c-ares. One base channel per SystemDns holds the settings; each query runs on a
// duplicate of it, because a c-ares 1.18 channel must not be used by two threads at once and the
// incoming and outgoing lookups of a discovery run together.
#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "discovery/MailDiscovery.h"

namespace tarnwick {
namespace {

// The name servers a resolv.conf lists, in order, as c-ares server nodes. IPv6 site-local servers
// (fec0::/10, deprecated) are left out. c-ares reads the file itself too, but it falls back to the
// loopback when the file names no server, and this resolver must then have none at all.
std::vector<ares_addr_port_node> NameServers(const std::string& resolvConf, int port) {
    std::vector<ares_addr_port_node> servers;
    std::ifstream file(resolvConf);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (!(words >> keyword >> address) || keyword != "nameserver") continue;
        if (const auto scope = address.find('%'); scope != std::string::npos) address.resize(scope);
        ares_addr_port_node node{};
        node.udp_port = port;
        node.tcp_port = port;
        if (inet_pton(AF_INET, address.c_str(), &node.addr.addr4) == 1) {
            node.family = AF_INET;
        } else if (inet_pton(AF_INET6, address.c_str(), &node.addr.addr6) == 1) {
            const unsigned char* b = node.addr.addr6._S6_un._S6_u8;
            if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) continue;
            node.family = AF_INET6;
        } else {
            continue;
        }
        servers.push_back(node);
    }
    for (std::size_t i = 0; i + 1 < servers.size(); ++i) servers[i].next = &servers[i + 1];
    return servers;
}

struct Channel {
    ares_channel channel = nullptr;
    Channel() = default;
    Channel(const Channel&) = delete;
    ~Channel() {
        if (channel != nullptr) ares_destroy(channel);
    }
};

struct Outcome {
    bool done = false;
    std::vector<MailDiscovery::Service> services;
};

void OnAnswer(void* user, int status, int, unsigned char* answer, int length) {
    auto& outcome = *static_cast<Outcome*>(user);
    outcome.done = true;
    if (status != ARES_SUCCESS) return;
    ares_srv_reply* replies = nullptr;
    // Records of other types in the answer section are skipped by the parser.
    if (ares_parse_srv_reply(answer, length, &replies) != ARES_SUCCESS) return;
    for (const ares_srv_reply* r = replies; r != nullptr; r = r->next) {
        // c-ares writes the root name as the empty text; DNS writes it ".".
        std::string target = r->host != nullptr && r->host[0] != '\0' ? r->host : ".";
        outcome.services.push_back({std::move(target), r->port, r->priority, r->weight});
    }
    ares_free_data(replies);
}

}  // namespace

struct MailDiscovery::SystemDns::State {
    Settings settings;
    std::once_flag made;
    Channel base;  // no channel: no name server, every query answers nothing
};

MailDiscovery::SystemDns::SystemDns() : SystemDns(Settings{}) {}

MailDiscovery::SystemDns::SystemDns(Settings settings) : state_(std::make_unique<State>()) {
    state_->settings = std::move(settings);
}

MailDiscovery::SystemDns::~SystemDns() = default;

std::vector<MailDiscovery::Service> MailDiscovery::SystemDns::Query(const std::string& name,
                                                                    std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCanceledException();
    State& s = *state_;
    std::call_once(s.made, [&s] {
        static const bool initialised = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
        std::vector<ares_addr_port_node> servers = NameServers(s.settings.ResolvConf, s.settings.Port);
        if (!initialised || servers.empty()) return;
        ares_options options{};
        options.timeout = 1000;  // milliseconds with ARES_OPT_TIMEOUTMS
        options.tries = 1;
        options.flags = ARES_FLAG_NOSEARCH;
        Channel made;
        if (ares_init_options(&made.channel, &options,
                              ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS) != ARES_SUCCESS) {
            made.channel = nullptr;
            return;
        }
        if (ares_set_servers_ports(made.channel, servers.data()) != ARES_SUCCESS) return;
        std::swap(s.base.channel, made.channel);
    });
    if (s.base.channel == nullptr) return {};

    Outcome outcome;  // before the channel, whose end may still call back into it
    Channel query;
    if (ares_dup(&query.channel, s.base.channel) != ARES_SUCCESS) {
        query.channel = nullptr;
        return {};
    }
    ares_query(query.channel, name.c_str(), ns_c_in, ns_t_srv, OnAnswer, &outcome);
    // The channel's own timer ends the query after its one try; the loop wakes often enough for a stop.
    while (!outcome.done) {
        if (stop.stop_requested()) {
            ares_cancel(query.channel);
            throw OperationCanceledException();
        }
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int mask = ares_getsock(query.channel, sockets, ARES_GETSOCK_MAXNUM);
        std::vector<pollfd> watched;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
            if (events != 0) watched.push_back({sockets[i], events, 0});
        }
        timeval most{0, 50'000}, wait{};
        const timeval* next = ares_timeout(query.channel, &most, &wait);
        const int ms = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000);
        const int ready = ::poll(watched.data(), watched.size(), ms);
        if (ready <= 0) {
            ares_process_fd(query.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (const pollfd& p : watched) {
            if (p.revents == 0) continue;
            const bool readable = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool writable = (p.revents & POLLOUT) != 0;
            ares_process_fd(query.channel, readable ? p.fd : ARES_SOCKET_BAD,
                            writable ? p.fd : ARES_SOCKET_BAD);
        }
    }
    return std::move(outcome.services);
}

}  // namespace tarnwick
