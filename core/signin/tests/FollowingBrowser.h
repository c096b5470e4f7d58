#pragma once
// For tests of the sign-in flows: a browser that plays the user. It fetches the authorization page from
// the (fake) platform and follows its redirect to the loopback receiver, on a thread of its own, since
// the receiver answers only once the flow waits for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "signin/BrowserOpener.h"
#include "signin/ProviderHttp.h"

namespace tarnwick::testing {

class FollowingBrowser : public BrowserOpener {
  public:
    void Open(const std::string& url) override {
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
        }
        if (visit_.joinable()) visit_.join();
        visit_ = std::thread([url] {
            // A page that does not answer leaves the sign-in waiting, as a user who closed the tab would.
            ProviderAnswer page;
            try {
                page = ProviderHttp::Get(url, {}, {});
            } catch (const std::exception&) {
                return;
            }
            // Microsoft redirects to "localhost" at the root, Google to the loopback address with a path.
            std::string rest;
            for (const std::string prefix : {"http://localhost:", "http://127.0.0.1:"})
                if (page.Location.starts_with(prefix)) rest = page.Location.substr(prefix.size());
            if (page.Status != 302 || rest.empty()) return;
            const int port = std::atoi(rest.c_str());
            const auto path = rest.find_first_of("/?");
            if (path == std::string::npos) return;
            const std::string target = rest[path] == '/' ? rest.substr(path) : "/" + rest.substr(path);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string request = "GET " + target +
                                            " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                            "\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                char buffer[4096];
                while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
            }
            ::close(fd);
        });
    }
    ~FollowingBrowser() override {
        if (visit_.joinable()) visit_.join();
    }
    std::vector<std::string> Opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::thread visit_;
};

}  // namespace tarnwick::testing
