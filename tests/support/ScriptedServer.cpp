#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <stdexcept>

#include "support/LoopbackPort.h"

namespace tarnwick::testing {
namespace {
const std::string kClose = "{close}", kDrop = "{drop}", kStall = "{stall}";
}  // namespace

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ListenOnLoopback(port_, "scripted server");
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("scripted server: no pipe");
    // A TLS write to a client that hung up must end that conversation, not the test program.
    ::signal(SIGPIPE, SIG_IGN);
    if (script_.Tls) context_ = ServerTlsContext(*script_.Tls, "scripted server");
    if (context_ != nullptr && script_.TlsMaxVersion != 0) {
        auto* context = static_cast<SSL_CTX*>(context_);
        SSL_CTX_set_security_level(context, 0);
        SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(context, script_.TlsMaxVersion);
    }
    thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    [[maybe_unused]] auto written = ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::vector<std::string> ScriptedServer::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> ScriptedServer::Literals() const {
    std::lock_guard lock(mutex_);
    return literals_;
}

void ScriptedServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Converse(fd);
        ::close(fd);
    }
}

void ScriptedServer::Converse(int fd) {
    SSL* ssl = nullptr;
    if (context_ != nullptr) {
        ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    auto send = [&](const std::string& text) {
        if (ssl != nullptr) return SSL_write(ssl, text.data(), static_cast<int>(text.size())) > 0;
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    };
    auto receive = [&](char* buffer, int size) -> int {
        if (ssl != nullptr) return SSL_read(ssl, buffer, size);
        // Ends the conversation when the test goes, even while a client stays silent.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return 0;
        return static_cast<int>(::recv(fd, buffer, static_cast<std::size_t>(size), 0));
    };
    bool open = script_.Greeting.empty() || send(script_.Greeting);
    std::string pending;
    char buffer[4096];
    auto more = [&] {
        int n = receive(buffer, sizeof buffer);
        if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
        return n > 0;
    };
    // A line ending in a literal's size ("{12}", or "{12+}" that asks for no go-ahead): the literal's bytes
    // and the rest of the command follow; the command is answered once it is all there.
    auto literalSize = [](const std::string& line) -> std::optional<std::pair<std::size_t, bool>> {
        if (!line.ends_with('}')) return std::nullopt;
        const auto open = line.rfind('{');
        if (open == std::string::npos) return std::nullopt;
        std::string digits = line.substr(open + 1, line.size() - open - 2);
        const bool plus = digits.ends_with('+');
        if (plus) digits.pop_back();
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return std::pair{static_cast<std::size_t>(std::stoull(digits)), plus};
    };
    bool dropped = false, data = false;
    while (open && more()) {
        for (auto end = pending.find("\r\n"); open && end != std::string::npos; end = pending.find("\r\n")) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            if (data && line != ".") continue;
            data = false;
            std::string literalText;
            if (auto literal = literalSize(line)) {
                if (!literal->second) open = send("+ go ahead\r\n");
                while (open && pending.size() < literal->first) open = more();
                if (!open) break;
                {
                    std::lock_guard lock(mutex_);
                    literals_.push_back(pending.substr(0, literal->first));
                }
                literalText = pending.substr(0, literal->first);
                pending.erase(0, literal->first);
                while (open && pending.find("\r\n") == std::string::npos) open = more();
                if (!open) break;
                pending.erase(0, pending.find("\r\n") + 2);  // the command's end after its literal
            }
            std::string tag, command = line;
            if (script_.Tagged) {
                auto space = line.find(' ');
                tag = line.substr(0, space);
                command = space == std::string::npos ? "" : line.substr(space + 1);
            }
            std::string upper = command;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            std::string reply = script_.Unknown;
            for (const auto& rule : script_.Rules)
                if (upper.rfind(rule.Command, 0) == 0) {
                    reply = rule.WithLiteral ? rule.WithLiteral(line, literalText)
                            : rule.Answer    ? rule.Answer(line)
                                             : rule.Reply;
                    break;
                }
            for (auto at = reply.find("{tag}"); at != std::string::npos; at = reply.find("{tag}"))
                reply.replace(at, 5, tag);
            const bool close = reply.ends_with(kClose), drop = reply.ends_with(kDrop), stall = reply.ends_with(kStall);
            if (close || drop || stall) reply.resize(reply.size() - (close ? kClose : drop ? kDrop : kStall).size());
            data = reply.starts_with("354");
            open = (reply.empty() || send(reply)) && !close && !drop && !stall;
            if (stall) {
                pollfd wake{wake_[0], POLLIN, 0};
                while (::poll(&wake, 1, -1) <= 0) {
                }
            }
            dropped = drop;
        }
    }
    if (ssl != nullptr) {
        if (!dropped) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace tarnwick::testing
